// A small settings window of our own for the screen-control tests (GTK, so that it shows on the
// accessibility bus when one runs): one colour, a label with a private name, a plain entry and a
// password entry. It appends to a log file, one line each: "at NAME X Y W H" with a widget's place
// on the screen whenever that changes (NAME label, entry or secret), "click X Y" for a button press
// (screen coordinates), "typed T" for the plain entry's text as it changes, "text T" when Return
// is pressed in it (the entry is cleared then), and "secret changed" when the password entry
// changes (never its text).
//   settings_target LOG [PAGE]
#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::FILE* LOG = nullptr;

void line(const std::string& s) {
  std::fprintf(LOG, "%s\n", s.c_str());
  std::fflush(LOG);
}

struct Widgets {
  GtkWidget* window;
  std::map<std::string, GtkWidget*> named;
  std::map<std::string, std::string> logged;
};

// Logs where each named widget is on the screen when that changed.
gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<Widgets*>(data);
  GdkWindow* top = gtk_widget_get_window(w->window);
  if (!top) return FALSE;
  int ox = 0, oy = 0;
  gdk_window_get_origin(top, &ox, &oy);
  for (const auto& [name, widget] : w->named) {
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(widget, w->window, 0, 0, &x, &y)) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    const std::string at = "at " + name + " " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " " +
                           std::to_string(a.width) + " " + std::to_string(a.height);
    if (w->logged[name] != at) line(w->logged[name] = at);
  }
  return FALSE;
}

void on_event(GdkEvent* e, gpointer) {
  if (e->type == GDK_BUTTON_PRESS)
    line("click " + std::to_string(static_cast<int>(e->button.x_root)) + " " +
         std::to_string(static_cast<int>(e->button.y_root)));
  gtk_main_do_event(e);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOG [PAGE]\n", argv[0]);
    return 2;
  }
  LOG = std::fopen(argv[1], "a");
  if (!LOG) return 1;
  const std::string title = argc > 2 ? argv[2] : "Settings target";
  gtk_init(nullptr, nullptr);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgb(200,40,40); } label { font-size: 20px; }", -1,
                                  nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  Widgets w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), 640, 420);
  gtk_window_move(GTK_WINDOW(w.window), 200, 150);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(w.window), fixed);
  GtkWidget* label = gtk_label_new("Jane Doe");
  GtkWidget* entry = gtk_entry_new();
  GtkWidget* secret = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
  for (GtkWidget* e : {entry, secret}) gtk_widget_set_size_request(e, 200, -1);
  gtk_fixed_put(GTK_FIXED(fixed), label, 40, 200);
  gtk_fixed_put(GTK_FIXED(fixed), entry, 40, 250);
  gtk_fixed_put(GTK_FIXED(fixed), secret, 40, 310);
  w.named = {{"label", label}, {"entry", entry}, {"secret", secret}};

  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     if (const char* t = gtk_entry_get_text(GTK_ENTRY(e)); t && *t) line(std::string("typed ") + t);
                   }),
                   nullptr);
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer) {
                     line(std::string("text ") + gtk_entry_get_text(e));
                     gtk_entry_set_text(e, "");
                   }),
                   nullptr);
  g_signal_connect(secret, "changed", G_CALLBACK(+[](GtkEditable*, gpointer) { line("secret changed"); }), nullptr);
  g_signal_connect_after(w.window, "draw", G_CALLBACK(on_draw), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gdk_event_handler_set(on_event, nullptr, nullptr);
  gtk_widget_show_all(w.window);
  gtk_main();
  std::fclose(LOG);
  return 0;
}
