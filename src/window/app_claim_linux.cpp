// GtkApplication with a command line of its own: the owner is never "run"
// (the window keeps its own main loop); it only answers the command lines
// that later starts send over the session bus, from that same loop.

#include <gtk/gtk.h>

#include "window/app_claim.hpp"

namespace qv::window {

namespace {

class GtkAppClaim final : public AppClaim {
 public:
  explicit GtkAppClaim(GtkApplication* app) : app_(app) {
    g_signal_connect(app_, "command-line", G_CALLBACK(&GtkAppClaim::commandLine), this);
  }
  ~GtkAppClaim() override { g_object_unref(app_); }

  bool remote() const override { return g_application_get_is_remote(G_APPLICATION(app_)); }

  int forward(int argc, char** argv) override {
    return g_application_run(G_APPLICATION(app_), argc, argv);
  }

  void onCommandLine(OnCommandLine handler) override {
    handler_ = std::move(handler);
    // The owner stays registered for as long as the launcher runs.
    g_application_hold(G_APPLICATION(app_));
  }

 private:
  static int commandLine(GApplication*, GApplicationCommandLine* line, gpointer self) {
    auto* claim = static_cast<GtkAppClaim*>(self);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    std::string error = claim->handler_ ? claim->handler_(args) : std::string();
    if (!error.empty())
      g_application_command_line_printerr(line, "Quillaven 雀岚启动器: %s\n", error.c_str());
    int status = error.empty() ? 0 : 1;
    g_application_command_line_set_exit_status(line, status);
    return status;
  }

  GtkApplication* app_;
  OnCommandLine handler_;
};

}  // namespace

std::unique_ptr<AppClaim> AppClaim::claim(const std::string& appId) {
  if (!g_application_id_is_valid(appId.c_str())) return nullptr;
  GtkApplication* app = gtk_application_new(appId.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(app);
    return nullptr;
  }
  return std::make_unique<GtkAppClaim>(app);
}

}  // namespace qv::window
