// The open dialog driven as a user would: the test finds the dialog the
// page's call opened, answers it, and checks what the page received.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness.hpp"
#include "shell/dialog.hpp"

namespace {

using nlohmann::json;
using shell_test::page;
using shell_test::PageServer;
using shell_test::run_page;
using shell_test::RunOptions;

struct Driver {
  std::string pick;                 // the file chosen in the second dialog
  std::vector<std::string> titles;  // of the dialogs seen
  std::vector<bool> modal_to_main;
  int step = 0;
};

gboolean drive(gpointer data) {
  auto* d = static_cast<Driver*>(data);
  GtkFileChooser* chooser = shell_test::visible_file_chooser();
  if (!chooser)
    return G_SOURCE_CONTINUE;
  GtkWindow* dialog = GTK_WINDOW(chooser);
  if (d->titles.size() == std::size_t(d->step)) {
    d->titles.push_back(gtk_window_get_title(dialog));
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    d->modal_to_main.push_back(parent && gtk_window_get_modal(dialog));
    if (d->step == 1)
      gtk_file_chooser_set_filename(chooser, d->pick.c_str());
  }
  if (d->step == 0) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ++d->step;
  } else if (d->step == 1) {
    char* chosen = gtk_file_chooser_get_filename(chooser);
    bool ready = chosen && d->pick == chosen;
    g_free(chosen);
    if (ready) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      ++d->step;
    }
  }
  return d->step < 2 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

TEST(Dialog, OpenAnswersNullWhenCancelledAndThePathWhenChosen) {
  const std::string dir = std::string(std::getenv("VANTROPE_TEST_ROOT")) + "/dialog";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/notes.txt";
  std::ofstream(file) << "x";
  PageServer server;
  server.add("/", page(R"(
    const cancelled = await bridge.invoke('plugin:dialog|open', { title: 'Pick a repository', directory: true });
    const chosen = await bridge.invoke('plugin:dialog|open', {
      title: 'Pick a file', multiple: false, defaultPath: )" +
                       json(dir).dump() + R"(,
      filters: [{ name: 'Text', extensions: ['txt'] }] });
    const bad = await settle(bridge.invoke('plugin:dialog|open', { multiple: 'yes' }));
    await report({ cancelled, chosen, bad });
  )"));
  RunOptions o;
  o.facilities.push_back(std::make_unique<shell::Dialog>());
  Driver driver;
  driver.pick = file;
  guint source = 0;
  o.on_ready = [&](shell::App&) { source = g_timeout_add(50, drive, &driver); };
  auto r = run_page(server.origin() + "/", std::move(o));
  if (driver.step < 2)
    g_source_remove(source);
  ASSERT_TRUE(r.done);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0]["cancelled"], nullptr);
  EXPECT_EQ(r.reports[0]["chosen"], file);
  EXPECT_EQ(r.reports[0]["bad"], (json{{"ok", false}, {"v", "invalid dialog option `multiple`"}}));
  EXPECT_EQ(driver.titles, (std::vector<std::string>{"Pick a repository", "Pick a file"}));
  EXPECT_EQ(driver.modal_to_main, (std::vector<bool>{true, true}));
}

}  // namespace
