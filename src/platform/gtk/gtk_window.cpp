#include "platform/gtk/gtk_window.hpp"

#include <cstdio>
#include <utility>

#include "platform/app_core.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_bridge.hpp"
#include "platform/gtk/gtk_context_menu.hpp"
#include "platform/gtk/gtk_downloads.hpp"
#include "platform/gtk/gtk_host_block.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_page_keys.hpp"
#include "platform/gtk/gtk_permissions.hpp"
#include "platform/gtk/gtk_plugins.hpp"
#include "platform/gtk/gtk_webview_prewarm.hpp"

namespace orvo::platform::gtk {
namespace {

// How far into the window an undecorated window's edges can be grabbed.
constexpr int kEdgeGrip = 5;
constexpr int kCornerGrip = 10;
// How long after the user's click or key press in the top frame a
// navigation still counts as coming of it.
constexpr auto kUserActivationWindow = std::chrono::seconds(1);

std::int32_t failure_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return 3;  // crashed
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return 5;  // out of memory
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return 2;  // terminated
  }
  return -1;
}

// A link's target that names the frame the link is in (none, "_self") or
// the top frame ("_top", "_parent" seen from the top), not another frame.
bool targets_own_frame(WebKitNavigationAction* action) {
  const char* target = webkit_navigation_action_get_frame_name(action);
  if (target == nullptr || *target == '\0') return true;
  for (const char* own : {"_self", "_top", "_parent"}) {
    if (g_ascii_strcasecmp(target, own) == 0) return true;
  }
  return false;
}

class WebviewAccess : public PlatformWebview {
 public:
  explicit WebviewAccess(GtkWindowImpl& window) : window_(window) {}
  Result<void> add_process_failed_handler(
      std::function<void(const ProcessFailure&)> handler) override {
    if (window_.destroyed()) return Err{"window was destroyed"};
    window_.add_process_failed_handler(std::move(handler));
    return {};
  }

 private:
  GtkWindowImpl& window_;
};

struct Edge {
  GdkWindowEdge edge;
  GtkAlign halign, valign;
  int width, height;  // -1: along the whole side
  const char* cursor;
};

constexpr Edge kEdges[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdgeGrip, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdgeGrip, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kEdgeGrip, -1, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kEdgeGrip, -1, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kCornerGrip, kCornerGrip,
     "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kCornerGrip, kCornerGrip,
     "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kCornerGrip, kCornerGrip,
     "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kCornerGrip, kCornerGrip,
     "se-resize"},
};

struct EdgeGrip {
  GtkWindowImpl* window;
  const Edge* edge;
};

gboolean on_edge_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* grip = static_cast<EdgeGrip*>(data);
  GtkWindow* window = grip->window->gtk_window();
  if (window == nullptr || event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS ||
      grip->window->maximized()) {
    return FALSE;
  }
  gtk_window_begin_resize_drag(window, grip->edge->edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

void on_edge_realize(GtkWidget* widget, gpointer data) {
  auto* grip = static_cast<EdgeGrip*>(data);
  GdkWindow* target = gtk_widget_get_window(widget);
  if (target == nullptr) return;
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(target), grip->edge->cursor);
  gdk_window_set_cursor(target, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

void free_grip(gpointer data, GClosure*) {
  delete static_cast<EdgeGrip*>(data);
}

// Whether the rectangle shows on some monitor at all.
bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  const int count = gdk_display_get_n_monitors(display);
  const GdkRectangle wanted{x, y, width > 0 ? width : 1, height > 0 ? height : 1};
  for (int i = 0; i < count; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&wanted, &area, nullptr)) return true;
  }
  return false;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, const WindowConfig& config)
    : backend_(backend), config_(config), label_(config.label) {}

GtkWindowImpl::~GtkWindowImpl() {
  if (background_css_ != nullptr) g_object_unref(background_css_);
}

Result<std::shared_ptr<GtkWindowImpl>> GtkWindowImpl::create(GtkBackend& backend,
                                                             const WindowConfig& config) {
  if (config.label.empty()) return Err{"a window needs a label"};
  if (auto existing = backend.core().find_window(config.label)) {
    return Err{"a window with the label `" + config.label + "` already exists"};
  }
  std::shared_ptr<GtkWindowImpl> window(new GtkWindowImpl(backend, config));
  if (auto built = window->build(); !built) return Err{built.error()};
  // Registered before the page loads, so that its first calls find it.
  backend.core().window_created(window);
  backend.plugins().window_built(*window);
  if (config.visible) gtk_widget_show(window->window_);
  backend.host_block().load_when_ready(window->webview_, config.url);
  return window;
}

Result<void> GtkWindowImpl::build() {
  WebKitWebContext* context = backend_.web_context();
  if (context == nullptr) return Err{"the web context could not be made"};

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(config_.inner_size.width),
                              static_cast<gint>(config_.inner_size.height));
  if (config_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(config_.min_inner_size->width);
    hints.min_height = static_cast<gint>(config_.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  resizable_ = config_.resizable;
  decorated_ = config_.decorations;
  gtk_window_set_resizable(window, resizable_ ? TRUE : FALSE);
  gtk_window_set_decorated(window, decorated_ ? TRUE : FALSE);
  if (const auto& icon = backend_.core().context().default_window_icon) {
    if (GdkPixbuf* pixbuf = pixbuf_from_image(*icon)) {
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  // A webview made ahead (its processes already starting) is taken over;
  // else one is made here. Both get the same settings.
  GRef<WebKitWebView> adopted(backend_.take_prewarmed_webview());
  WebKitUserContentManager* content = nullptr;
  if (adopted) {
    webview_ = adopted.get();
    content = webkit_web_view_get_user_content_manager(webview_);
  } else {
    content = webkit_user_content_manager_new();
  }
  install_bridge(*this, content);
  backend_.host_block().attach(content);
  for (const std::string& source : config_.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (!adopted) {
    webview_ = new_webview(context, content);
    g_object_unref(content);
  }

  if (config_.theme) {
    theme_ = config_.theme;
    backend_.apply_theme(theme_);
  }
  if (config_.background_color) {
    background_ = config_.background_color;
    apply_window_background();
  }
  if (config_.webview_background_color) {
    const GdkRGBA color = to_gdk_rgba(*config_.webview_background_color);
    webkit_web_view_set_background_color(webview_, &color);
  }

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(webview_));
  if (resizable_ && !decorated_) add_resize_edges(overlay);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show_all(overlay);
  install_page_keys(webview_, GTK_OVERLAY(overlay));
  install_permissions(backend_, webview_, config_.on_permission_request);

  gtk_widget_add_events(window_, GDK_STRUCTURE_MASK);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWindowImpl::on_configure), this);
  g_signal_connect(window_, "map", G_CALLBACK(&GtkWindowImpl::on_map), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWindowImpl::on_window_state),
                   this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(&GtkWindowImpl::on_decide_policy), this);
  g_signal_connect(webview_, "create", G_CALLBACK(&GtkWindowImpl::on_create), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), this);
  g_signal_connect(webview_, "notify::title", G_CALLBACK(&GtkWindowImpl::on_title), this);
  g_signal_connect(webview_, "web-process-terminated",
                   G_CALLBACK(&GtkWindowImpl::on_web_process_terminated), this);
  watch_window_downloads(*this);
  watch_context_menu(*this);
  return {};
}

void GtkWindowImpl::add_resize_edges(GtkWidget* overlay) {
  for (const Edge& edge : kEdges) {
    GtkWidget* box = gtk_event_box_new();
    // An input-only box above the page: it takes the presses at the rim.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
    gtk_widget_set_halign(box, edge.halign);
    gtk_widget_set_valign(box, edge.valign);
    gtk_widget_set_size_request(box, edge.width, edge.height);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    auto* grip = new EdgeGrip{this, &edge};
    g_signal_connect_data(box, "button-press-event", G_CALLBACK(on_edge_press), grip, free_grip,
                          GConnectFlags{});
    g_signal_connect(box, "realize", G_CALLBACK(on_edge_realize), grip);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
  }
}

void GtkWindowImpl::apply_window_background() {
  if (!background_ || window_ == nullptr) return;
  if (background_css_ == nullptr) {
    background_css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                   GTK_STYLE_PROVIDER(background_css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }",
                background_->r, background_->g, background_->b, background_->a / 255.0);
  gtk_css_provider_load_from_data(background_css_, css, -1, nullptr);
}

template <class T>
Result<T> GtkWindowImpl::on_main(std::function<Result<T>()> fn) {
  std::weak_ptr<GtkWindowImpl> weak = weak_from_this();
  return backend_.run_sync<T>([weak, fn = std::move(fn)]() -> Result<T> {
    auto self = weak.lock();
    if (!self || self->destroyed()) return Err{"window was destroyed"};
    return fn();
  });
}

Result<void> GtkWindowImpl::show() {
  return on_main<void>([this]() -> Result<void> {
    gtk_widget_show(window_);
    return {};
  });
}

Result<void> GtkWindowImpl::hide() {
  return on_main<void>([this]() -> Result<void> {
    gtk_widget_hide(window_);
    return {};
  });
}

Result<void> GtkWindowImpl::unminimize() {
  return on_main<void>([this]() -> Result<void> {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> GtkWindowImpl::set_focus() {
  return on_main<void>([this]() -> Result<void> {
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
    return {};
  });
}

Result<void> GtkWindowImpl::set_title(const std::string& title) {
  return on_main<void>([this, title]() -> Result<void> {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return {};
  });
}

Result<void> GtkWindowImpl::set_theme(std::optional<Theme> theme) {
  return on_main<void>([this, theme]() -> Result<void> {
    theme_ = theme;
    backend_.apply_theme(theme);
    return {};
  });
}

Result<void> GtkWindowImpl::set_background_color(Rgba color) {
  return on_main<void>([this, color]() -> Result<void> {
    background_ = color;
    apply_window_background();
    return {};
  });
}

Result<void> GtkWindowImpl::set_webview_background_color(Rgba color) {
  return on_main<void>([this, color]() -> Result<void> {
    const GdkRGBA rgba = to_gdk_rgba(color);
    webkit_web_view_set_background_color(webview_, &rgba);
    return {};
  });
}

Result<bool> GtkWindowImpl::is_visible() {
  return on_main<bool>(
      [this]() -> Result<bool> { return gtk_widget_get_visible(window_) != FALSE; });
}

Result<void> GtkWindowImpl::destroy() {
  return on_main<void>([this]() -> Result<void> {
    gtk_widget_destroy(window_);
    return {};
  });
}

Result<void> GtkWindowImpl::reload() {
  return on_main<void>([this]() -> Result<void> {
    webkit_web_view_reload(webview_);
    return {};
  });
}

Result<void> GtkWindowImpl::navigate(const std::string& url) {
  return on_main<void>([this, url]() -> Result<void> {
    webkit_web_view_load_uri(webview_, url.c_str());
    return {};
  });
}

Result<void> GtkWindowImpl::popup_menu(const Menu& menu, std::optional<LogicalPosition> at) {
  return popup_menu_on_window(*this, menu, at);
}

Result<void> GtkWindowImpl::with_platform_webview(std::function<void(PlatformWebview&)> fn) {
  return on_main<void>([this, fn = std::move(fn)]() -> Result<void> {
    WebviewAccess access(*this);
    fn(access);
    return {};
  });
}

bool GtkWindowImpl::has_focus() const {
  return window_ != nullptr && gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
}

WindowGeometry GtkWindowImpl::geometry() const {
  if (!ever_mapped_) return WindowGeometry{};  // never on screen: nothing to tell
  WindowGeometry geometry = normal_;
  // Without a window manager no configure events arrive: read the window
  // itself while it is in its normal state.
  if (window_ != nullptr && !maximized_ && !minimized_) {
    gtk_window_get_position(GTK_WINDOW(window_), &geometry.x, &geometry.y);
    gtk_window_get_size(GTK_WINDOW(window_), &geometry.width, &geometry.height);
  }
  geometry.maximized = maximized_;
  return geometry;
}

void GtkWindowImpl::restore_geometry(const WindowGeometry& geometry, std::uint32_t flags) {
  if (window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  if ((flags & 1u) != 0 && geometry.width > 0 && geometry.height > 0) {
    gtk_window_resize(window, geometry.width, geometry.height);
    normal_.width = geometry.width;
    normal_.height = geometry.height;
  }
  if ((flags & 2u) != 0 &&
      on_some_monitor(geometry.x, geometry.y, geometry.width, geometry.height)) {
    gtk_window_move(window, geometry.x, geometry.y);
    normal_.x = geometry.x;
    normal_.y = geometry.y;
  }
  if ((flags & 4u) != 0 && geometry.maximized) gtk_window_maximize(window);
}

void GtkWindowImpl::request_close() {
  if (window_ == nullptr) return;
  auto self = shared_from_this();
  backend_.plugins().window_closing(*this);
  if (!backend_.core().window_close_requested(self) && window_ != nullptr) {
    gtk_widget_destroy(window_);
  }
}

void GtkWindowImpl::toggle_maximize() {
  if (window_ == nullptr || !resizable_) return;
  if (maximized_) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void GtkWindowImpl::note_user_activation(bool top_frame) {
  if (top_frame) {
    user_activation_ = std::chrono::steady_clock::now();
  } else {
    user_activation_.reset();
  }
}

NavigationRequest GtkWindowImpl::navigation_request(WebKitNavigationAction* action,
                                                    bool new_window) const {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request{uri != nullptr ? uri : "", false};
  // The engine marks what a gesture started in any frame, and does not say
  // which frame navigates; the relays report the user's actions with their
  // frame, and the latest one must be the top frame's (an action in a
  // sub-frame takes it back). Only a followed link counts: a frame that a
  // script points elsewhere (a new sub-frame's source) is not the user's;
  // nor does a link of the top page that targets a named sub-frame.
  const bool followed = new_window || webkit_navigation_action_get_navigation_type(action) ==
                                          WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.user_action =
      followed && (new_window || targets_own_frame(action)) &&
      webkit_navigation_action_is_user_gesture(action) != FALSE && user_activation_ &&
      std::chrono::steady_clock::now() - *user_activation_ < kUserActivationWindow;
  return request;
}

void GtkWindowImpl::spend_user_activation(const NavigationRequest& request) {
  if (request.user_action) user_activation_.reset();
}

void GtkWindowImpl::add_process_failed_handler(std::function<void(const ProcessFailure&)> handler) {
  process_failed_.push_back(std::move(handler));
}

// ---- toolkit signals ----

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  auto keep = self->shared_from_this();
  self->backend_.plugins().window_closing(*self);
  // TRUE keeps the window: a handler prevented the close.
  return self->backend_.core().window_close_requested(keep) ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  auto keep = self->shared_from_this();
  self->backend_.plugins().window_closing(*self);
  self->window_ = nullptr;
  self->webview_ = nullptr;
  self->listeners_.clear();
  self->backend_.forget_window(self);
  self->backend_.core().window_destroyed(keep);
}

gboolean GtkWindowImpl::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->maximized_ && !self->minimized_) {
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_get_position(window, &self->normal_.x, &self->normal_.y);
    gtk_window_get_size(window, &self->normal_.width, &self->normal_.height);
  }
  return FALSE;
}

void GtkWindowImpl::on_map(GtkWidget*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->ever_mapped_ = true;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return decide_download_response(*self, decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const NavigationRequest request =
      self->navigation_request(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A window never gets a second one, whatever the handler answers.
    if (self->config_.on_new_window) (void)self->config_.on_new_window(request);
    self->spend_user_activation(request);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (guarded_with_response(request.url)) return FALSE;
  // The engine does not say which frame navigates, so the guard sees the
  // navigations of every frame of the page.
  if (self->config_.on_navigation && !self->config_.on_navigation(request)) {
    self->spend_user_activation(request);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const NavigationRequest request = self->navigation_request(action, true);
  if (self->config_.on_new_window) (void)self->config_.on_new_window(request);
  self->spend_user_activation(request);
  return nullptr;  // script-opened windows are never made
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->listeners_.clear();  // a new document registers its own
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  if (!self->config_.on_page_load) return;
  const Window handle(self->shared_from_this());
  self->config_.on_page_load(
      handle, event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished);
}

void GtkWindowImpl::on_title(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (self->webview_ == nullptr || !self->config_.on_title_changed) return;
  // No title at all (a load in progress) is not a title change.
  const char* title = webkit_web_view_get_title(self->webview_);
  if (title == nullptr) return;
  const Window handle(self->shared_from_this());
  self->config_.on_title_changed(handle, title);
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // The engine does not report the process's exit status.
  const ProcessFailure failure{1, ProcessFailureDetails{failure_reason(reason), 0}};
  const auto handlers = self->process_failed_;
  for (const auto& handler : handlers) {
    if (handler) handler(failure);
  }
}

}  // namespace orvo::platform::gtk
