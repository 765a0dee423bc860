/* For scale beside a further launch: a program that links GTK and the web
 * engine and returns from main at once, so its time and memory are what
 * loading the two costs before anything is done with them. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc < 0) { /* never: keeps both libraries linked */
    gtk_init(&argc, &argv);
    return (int)webkit_get_major_version();
  }
  return 0;
}
