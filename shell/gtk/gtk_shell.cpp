// The GTK 3 + WebKitGTK back end of the shell: hooks for the portable bridge
// (drain on the main loop, evaluate a batch, quit) and the window around it.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/bridge.hpp"
#include "shell/core/page_routes.hpp"
#include "shell/core/runtime_script.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/message_dialog.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/settings.hpp"

namespace shell {
namespace gtk {
namespace {

// The same name appears as the detail of the "script-message-received" signal connected in
// buildWindow, and the two have to match.
constexpr char kMessageHandler[] = "zovra";

using BridgeRef = std::shared_ptr<Bridge>;

// Destroy-notify for the heap-held BridgeRef copies given to GLib sources and async calls. Each
// one keeps the Bridge alive until its callback has finished, or until the source is dropped
// without running.
void deleteBridgeRef(gpointer data) { delete static_cast<BridgeRef*>(data); }

// Serves as both the Context for application code and the BridgeHost the Bridge calls back into,
// turning its requests into main-loop sources and script evaluations in the web view.
class GtkShell final : public Context, public BridgeHost {
 public:
  // settings_ is declared before bridge_, so it is initialised first and settings_.bind can then
  // be moved out of it; swapping the two fields would move from a member that is not yet built.
  explicit GtkShell(AppSettings settings)
      : settings_(std::move(settings)), bridge_(Bridge::create(std::move(settings_.bind))) {}
  ~GtkShell() override = default;

  void emit(std::string_view name, std::optional<Payload> payload) override { bridge_->emit(name, payload); }
  std::function<void()> subscribe(std::string name, EventListener listener) override {
    return bridge_->subscribe(std::move(name), std::move(listener));
  }
  // dialogs_ is null until buildWindow runs. After the loop it stays allocated but closed, so
  // later calls fail with its "window is closed" error instead of this one.
  zovra::Result<std::string> messageDialog(const MessageDialogSettings& settings) override {
    if (!dialogs_) return zovra::fail("the window is not open");
    return dialogs_->show(settings);
  }
  void setLogLevel(LogLevel level) override { bridge_->logger().setLevel(level); }
  void quit() override { bridge_->quit(); }

  // A delay of zero or less becomes an idle source; anything else becomes a timeout in
  // milliseconds. Either way the callback drains once and removes itself.
  void scheduleDrain(std::chrono::milliseconds delay) override {
    const auto run = [](gpointer data) -> gboolean {
      (*static_cast<BridgeRef*>(data))->drain();
      return G_SOURCE_REMOVE;
    };
    if (delay.count() <= 0) {
      g_idle_add_full(G_PRIORITY_DEFAULT, run, new BridgeRef(bridge_), deleteBridgeRef);
    } else {
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run, new BridgeRef(bridge_),
                         deleteBridgeRef);
    }
  }

  // view_ must already exist. The evaluation result is discarded and errors are only logged at
  // debug level. batchDone is called on success and on failure alike, and the BridgeRef handed
  // over as user data is deleted inside the callback.
  void evaluateScript(std::string script) override {
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* bridge = static_cast<BridgeRef*>(data);
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          if (error) {
            (*bridge)->logger().log(LogLevel::Debug, std::string("A batch for the page failed: ") + error->message);
            g_error_free(error);
          }
          (*bridge)->batchDone();
          delete bridge;
        },
        new BridgeRef(bridge_));
  }

  // Needs loop_, which run creates before anything can ask for a quit. The idle source holds its
  // own reference to the loop until it runs.
  void quitMainLoop() override {
    // Through the loop itself, so that a quit asked for before the loop runs
    // is not lost.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  }

  zovra::Result<void> run();

 private:
  void buildWindow();
  void tearDown();
  void log(LogLevel level, const std::string& text) { bridge_->logger().log(level, text); }
  void runHook(const std::function<void(Context&)>& hook, const char* name);

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                gpointer self);

  // Owns a copy of the settings for the whole run; the callbacks read the window, about and hook
  // entries from it.
  AppSettings settings_;
  // Shared so that pending GLib sources and evaluation callbacks can hold their own references to
  // it.
  const BridgeRef bridge_;
  std::unique_ptr<MessageDialogs> dialogs_;
  // The loop, window, view, context and action are created in run and buildWindow and released in
  // tearDown.
  GMainLoop* loop_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* webContext_ = nullptr;
  GSimpleAction* aboutAction_ = nullptr;
};

// An empty hook does nothing. Exceptions are logged rather than passed on, because the start-up
// hook runs on its own thread, where an escaping exception would end the process.
void GtkShell::runHook(const std::function<void(Context&)>& hook, const char* name) {
  if (!hook) return;
  try {
    hook(*this);
  } catch (const std::exception& e) {
    log(LogLevel::Error, std::string("The ") + name + " hook failed: " + e.what());
  } catch (...) {
    log(LogLevel::Error, std::string("The ") + name + " hook failed");
  }
}

// Messages are taken only while the view shows one of the page's own URLs. Non-string values are
// dropped silently, and the string from jsc_value_to_string is freed once the bridge has handled
// it.
void GtkShell::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || !isPageUri(uri)) {
    self->log(LogLevel::Warning, std::string("Ignored a message from ") + (uri ? uri : "an unknown page"));
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  self->bridge_->handlePageMessage(text);
  g_free(text);
}

gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
  // Response decisions go to WebKit's default handling; only navigation and new-window decisions
  // are checked here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<GtkShell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // A new window is refused whatever its target is, even one of the page's own URLs.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    self->log(LogLevel::Warning, "Refused to open a window for " + target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Any other navigation, such as a link to an http address, is ignored unless it stays on the
  // page's origin.
  if (!isPageUri(target)) {
    self->log(LogLevel::Warning, "Refused navigation to " + target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE lets WebKit apply its default decision, which lets the navigation go ahead.
  return FALSE;
}

// Runs on every load start, reloads included, so the bridge sees each fresh copy of the page.
void GtkShell::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShell*>(data)->bridge_->pageLoadStarted();
}

gboolean GtkShell::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                 gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Reload, back and inspect have no place in an installer; the menu only
  // carries the about information.
  webkit_context_menu_remove_all(menu);
  // For example, a title of "Setup" gives the menu item "About Setup".
  const std::string label = "About " + self->settings_.about.title;
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(self->aboutAction_),
                                                                            label.c_str(), nullptr));
  // Returning FALSE shows the menu, which now holds only the about item.
  return FALSE;
}

// The order matters: the page scheme is registered on the context before the view is built with
// it, and the message handler and runtime script are on the content manager before the view is
// created and before run loads the page.
void GtkShell::buildWindow() {
  const auto& window = settings_.window;
  if (window.darkAppearance) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  window_ = createMainWindow(window);
  dialogs_ = std::make_unique<MessageDialogs>(GTK_WINDOW(window_));

  // An ephemeral context keeps no website data on disk.
  webContext_ = webkit_web_context_new_ephemeral();
  registerPageScheme(webContext_, settings_.assets, settings_.assetRoot);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::zovra", G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  // Copied into a std::string so that webkit_user_script_new receives NUL-terminated text, which a
  // string_view need not be.
  const std::string runtime(runtimeScript());
  const std::string pagePattern = std::string(kPageUrl) + "*";
  const gchar* const allowList[] = {pagePattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_, "user-content-manager", content, nullptr));
  // The view keeps its own reference to the content manager, so this one can be dropped.
  g_object_unref(content);
  WebKitSettings* web = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(web, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web, FALSE);
  if (window.transparentWebView) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  // Returning null means no web view is ever created for a window request, even if one got past
  // the policy check.
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // The process is not restarted; its end is only logged.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<GtkShell*>(data)->log(LogLevel::Error, "The page's web process ended");
                   }),
                   this);

  aboutAction_ = g_simple_action_new("about", nullptr);
  g_signal_connect(aboutAction_, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     showAbout(GTK_WINDOW(self->window_), self->settings_.about);
                   }),
                   this);

  fitContent(GTK_WIDGET(view_), window);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Returning TRUE keeps GTK from destroying the window at once; the loop is quit instead, and run
  // then hides the window and tearDown destroys it.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<GtkShell*>(data)->quitMainLoop();
                     return TRUE;
                   }),
                   this);
}

// The bridge is attached before the window is shown and the page loaded, so early page messages
// find a host. The start-up hook runs on its own thread so that it can block, for example in
// messageDialog, which refuses to wait on the UI thread.
zovra::Result<void> GtkShell::run() {
  if (!gtk_init_check(nullptr, nullptr)) return zovra::fail("cannot open the display");
  loop_ = g_main_loop_new(nullptr, FALSE);
  buildWindow();
  bridge_->attach(this);
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, std::string(kPageUrl).c_str());

  std::jthread startup;
  if (settings_.onStartup) startup = std::jthread([this] { runHook(settings_.onStartup, "start-up"); });

  g_main_loop_run(loop_);

  gtk_widget_hide(window_);
  bridge_->detach();
  // Closing the dialogs settles every pending request, so a start-up hook blocked in messageDialog
  // returns, and the join below can finish.
  dialogs_->closeAll();
  if (startup.joinable()) startup.join();
  // The shut-down hook runs on the main thread after the loop has ended and the dialogs are
  // closed.
  runHook(settings_.onShutdown, "shut-down");
  tearDown();
  return {};
}

// Disconnects every handler that has this shell as its data, so nothing can call into it once its
// widgets are gone. The loop that follows dispatches whatever is still pending, and this can
// include scheduled drains.
void GtkShell::tearDown() {
  g_signal_handlers_disconnect_matched(view_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  g_clear_object(&aboutAction_);
  g_clear_object(&webContext_);
  // Let the window system and the web process see the window go.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

// A context may still be in use by tasks that outlive the window (a bound
// call, an installation); once the window is gone it drops events and
// refuses dialogs, and it is kept for the rest of the process.
void retire(std::shared_ptr<GtkShell> shell) {
  // The vector is allocated once and never freed, so it is not destroyed at exit while other
  // threads may still be using a retired shell.
  static std::mutex mutex;
  static auto* retired = new std::vector<std::shared_ptr<GtkShell>>();
  const std::lock_guard lock(mutex);
  retired->push_back(std::move(shell));
}

}  // namespace
}  // namespace gtk

// The atomic flag allows one run at a time: a second call made while the first is still running
// fails at once. The flag is cleared afterwards, and the shell is retired even when its run has
// failed.
zovra::Result<void> run(AppSettings settings) {
  static std::atomic<bool> running{false};
  if (running.exchange(true)) return zovra::fail("the shell is already running");
  auto shell = std::make_shared<gtk::GtkShell>(std::move(settings));
  auto result = shell->run();
  gtk::retire(std::move(shell));
  running = false;
  return result;
}

}  // namespace shell
