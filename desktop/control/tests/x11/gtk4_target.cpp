// A window of the newer toolkit for the reader's test: a label with a private name, an entry whose
// value holds one, an entry with nothing private and a password entry whose value holds one.
//   gtk4_target
#include <gtk/gtk.h>

#include <initializer_list>

int main() {
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer) {
                     GtkWidget* window = gtk_application_window_new(a);
                     gtk_window_set_title(GTK_WINDOW(window), "network");
                     GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
                     gtk_box_append(GTK_BOX(box), gtk_label_new("Jane Doe"));
                     GtkWidget* owner = gtk_entry_new();
                     gtk_editable_set_text(GTK_EDITABLE(owner), "the Doe family");
                     GtkWidget* plain = gtk_entry_new();
                     gtk_editable_set_text(GTK_EDITABLE(plain), "Living room");
                     GtkWidget* secret = gtk_password_entry_new();
                     gtk_editable_set_text(GTK_EDITABLE(secret), "Jane Doe");
                     for (GtkWidget* w : {owner, plain, secret}) gtk_box_append(GTK_BOX(box), w);
                     gtk_window_set_child(GTK_WINDOW(window), box);
                     gtk_window_present(GTK_WINDOW(window));
                   }),
                   nullptr);
  return g_application_run(G_APPLICATION(app), 0, nullptr);
}
