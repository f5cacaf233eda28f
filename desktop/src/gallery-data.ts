// Example data for the development gallery (never shown by the app's windows).
export const galleryCard = {
  title: "Your Mac is almost out of space",
  body: "Only 3 GB are left. Tovelo can look for files you no longer need.",
  note: "Nothing is removed without asking you.",
  detail: "free_gb=3.1 total_gb=494.4",
  error: "The check did not finish.",
};
export const galleryToast = "Saved";
