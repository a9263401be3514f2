/*
 * Carries a download from the engine's first signal to a file under its final name, and tells the
 * window's on_download_event how it went. A window's webview has to be watched before its
 * downloads can pass, because on_download_started refuses a download with no list behind its view.
 * A download let through gets a Job attached to it, is written to a partial file, and is renamed
 * once finished. Failures after that point go through fail, which cleans up and reports one time.
 * The per-webview list holds a reference to each running download, so closing the window or
 * quitting can end them at once.
 */
#include "platform/gtk/gtk_downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/app_core.hpp"
#include "platform/components/download/download_name.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_desktop_notify.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace orvo::platform::gtk {
namespace {

namespace fs = std::filesystem;
using components::free_download_name;
using components::partial_download_name;
using components::safe_download_name;

constexpr const char* kWindowKey = "orvo-download-window";
constexpr const char* kJobKey = "orvo-download-job";

// For ENOENT this gives "No such file or directory (os error 2)".
std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// The downloads of one webview, for as long as the webview lives.
struct ViewDownloads {
  // Weak, because this struct hangs on the window's own webview and must not keep the window
  // alive.
  std::weak_ptr<GtkWindowImpl> window;
  std::vector<WebKitDownload*> running;  // each holds a reference
};

// One download that was let through.
struct Job {
  std::weak_ptr<GtkWindowImpl> window;
  fs::path folder;
  std::string name;  // the final name, chosen with the destination
  // Empty until on_decide_destination has picked a name, which remove_partial takes as nothing to
  // delete.
  fs::path partial;
  // The engine emits "finished" after "failed" too; on_finished checks this so that a failed
  // download is not moved into place.
  bool failed = false;
  bool ended = false;  // finished, failed or given up with its webview
};

// Null for a null view, and for a webview that watch_window_downloads was never called on.
ViewDownloads* downloads_of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  return static_cast<ViewDownloads*>(g_object_get_data(G_OBJECT(view), kWindowKey));
}

Job* job_of(WebKitDownload* download) {
  return static_cast<Job*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

// Fills in name and folder from the job, so callers set just the kind, bytes and error. Silent
// when the window is gone or has no handler.
void report(const Job& job, DownloadEvent event) {
  auto window = job.window.lock();
  if (!window || !window->config().on_download_event) return;
  event.name = job.name;
  event.folder = job.folder.string();
  window->config().on_download_event(event);
}

// The desktop's notification service, with the application's name and icon.
void notify_desktop(const Job& job, const std::string& title, const std::string& body) {
  auto window = job.window.lock();
  if (!window) return;
  show_desktop_notification(window->backend(), title, body, false,
                            [](std::optional<std::uint32_t>) {});
}

// The user's download folder: the session's, else ~/Downloads.
fs::path download_folder() {
  const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (named != nullptr && *named != '\0') return fs::path(named);
  return fs::path(g_get_home_dir()) / "Downloads";
}

// Whether a name must be treated as taken. symlink_status does not follow links, so a dangling
// symlink counts as existing, and so does a path that cannot be examined, for instance for lack of
// permission.
bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found ||
         (error && error.value() != ENOENT);
}

// The partial file, and the engine's temporary beside it, go.
void remove_partial(const Job& job) {
  if (job.partial.empty()) return;
  (void)::unlink(job.partial.c_str());
  std::string temporary = job.partial.string() + ".wkdownload";
  (void)::unlink(temporary.c_str());
}

// Marks the job ended and drops the list's reference. The reference is released only if the
// download was still listed: end_running empties the list first and releases its own references,
// so nothing is released twice.
void forget(WebKitDownload* download, Job& job) {
  job.ended = true;
  auto window = job.window.lock();
  if (!window || window->webview() == nullptr) return;
  ViewDownloads* view = downloads_of(window->webview());
  if (view != nullptr && std::erase(view->running, download) > 0) g_object_unref(download);
}

// The first reason wins, as later calls return on ended. When no file name is free, that reason is
// reported here, and the "cancelled" failure that the following webkit_download_cancel brings is
// ignored. forget comes last because it sets ended and may drop a reference to the download.
void fail(WebKitDownload* download, Job& job, const std::string& reason) {
  if (job.ended) return;
  job.failed = true;
  remove_partial(job);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Failed;
  event.bytes = webkit_download_get_received_data_length(download);
  event.error = reason;
  report(job, event);
  notify_desktop(job, "Download failed", job.name + ": " + reason);
  forget(download, job);
}

// The partial file takes its final name, never over a file that appeared
// meanwhile: the next free name then.
Result<void> move_into_place(Job& job) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path target = job.folder / job.name;
    if (::renameat2(AT_FDCWD, job.partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
        0) {
      return {};
    }
    // Saved at once, since the link call below can overwrite errno.
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without no-replace renames: a new link cannot replace.
      if (::link(job.partial.c_str(), target.c_str()) == 0) {
        (void)::unlink(job.partial.c_str());
        return {};
      }
      error = errno;
    }
    // Only a taken name is worth another try; any other error would come back under a new name as
    // well.
    if (error != EEXIST) return Err{os_error_text(error)};
    auto next = free_download_name(
        job.name, [&](const std::string& name) { return exists_at(job.folder / name); });
    if (!next) return Err{os_error_text(EEXIST)};
    // Kept in the job so that the finished event and the notice show the name the file really got.
    job.name = *next;
  }
  return Err{os_error_text(EEXIST)};
}

// Returning TRUE tells the engine the destination is settled here, also when the download was
// failed and cancelled instead.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Job* job = job_of(download);
  if (job == nullptr || job->ended) return FALSE;
  job->folder = download_folder();
  std::error_code made;
  fs::create_directories(job->folder, made);
  if (made || !fs::is_directory(job->folder)) {
    // Set before fail, which puts job.name into the event and the notice.
    job->name = safe_download_name(suggested != nullptr ? suggested : "");
    const int error = made ? made.value() : ENOTDIR;
    fail(
        download, *job,
        "the download folder " + job->folder.string() + " cannot be used: " + os_error_text(error));
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string safe = safe_download_name(suggested != nullptr ? suggested : "");
  // A candidate is free only if neither the final file nor its partial file is there.
  auto name = free_download_name(safe, [&](const std::string& candidate) {
    return exists_at(job->folder / candidate) ||
           exists_at(job->folder / partial_download_name(candidate));
  });
  if (!name) {
    job->name = safe;
    fail(download, *job, "no free file name for " + safe);
    webkit_download_cancel(download);
    return TRUE;
  }
  job->name = *name;
  job->partial = job->folder / partial_download_name(job->name);
  GChars uri(g_filename_to_uri(job->partial.c_str(), nullptr, nullptr));
  if (!uri) {
    fail(download, *job, "the file name cannot be written");
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Started;
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    // In the Started event bytes is the expected total, left unset when the length is 0; in
    // Finished and Failed it is the amount received.
    const guint64 length = webkit_uri_response_get_content_length(response);
    if (length > 0) event.bytes = length;
  }
  report(*job, event);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Job* job = job_of(download);
  if (job == nullptr) return;
  const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                         WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) != FALSE;
  fail(download, *job, cancelled ? std::string("cancelled") : error_text(error));
}

void on_finished(WebKitDownload* download, gpointer) {
  Job* job = job_of(download);
  if (job == nullptr || job->ended || job->failed) return;
  // On failure fail also deletes the partial file, so the downloaded data is not kept.
  if (auto moved = move_into_place(*job); !moved) {
    fail(download, *job, "the file could not take its name: " + moved.error());
    return;
  }
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.bytes = webkit_download_get_received_data_length(download);
  report(*job, event);
  notify_desktop(*job, "Downloaded " + job->name, job->folder.string());
  forget(download, *job);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  ViewDownloads* downloads = downloads_of(view);
  auto window = downloads != nullptr ? downloads->window.lock() : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const char* page = webkit_web_view_get_uri(view);
  const DownloadRequest asked{uri != nullptr ? uri : "", page != nullptr ? page : ""};
  // A missing on_download handler means refusal. Cancelling before a Job and the signal handlers
  // are attached means a refused download produces no event. Past this check downloads cannot be
  // null, because window was locked through it.
  if (!window || !window->config().on_download || !window->config().on_download(asked)) {
    webkit_download_cancel(download);
    return;
  }
  // The Job belongs to the download object and is deleted with it, so handlers may use it as long
  // as they hold the download.
  g_object_set_data_full(G_OBJECT(download), kJobKey, new Job{window, {}, {}, {}, false, false},
                         [](gpointer job) { delete static_cast<Job*>(job); });
  // This reference is given back by forget or by end_running, whichever takes the download off the
  // list.
  downloads->running.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

// What the webview still downloads is cancelled and its partial files
// removed now: the engine's report may come after the process ended.
void end_running(ViewDownloads& downloads, const std::string& reason) {
  // The list is taken over first, because fail calls forget, which would otherwise erase from the
  // vector being walked.
  const std::vector<WebKitDownload*> running = std::move(downloads.running);
  downloads.running.clear();
  for (WebKitDownload* download : running) {
    // fail runs before the cancel so that the given reason is reported, not "cancelled".
    if (Job* job = job_of(download); job != nullptr && !job->ended) fail(download, *job, reason);
    webkit_download_cancel(download);
    g_object_unref(download);
  }
}

// Destroy notify of the webview's data. It also runs if the data is replaced, so watching the same
// webview twice would cancel its running downloads.
void on_view_gone(gpointer data) {
  std::unique_ptr<ViewDownloads> downloads(static_cast<ViewDownloads*>(data));
  end_running(*downloads, "the window closed");
}

std::string header_value(WebKitURIResponse* response, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value != nullptr ? value : "";
}

// Matches the whole word in any letter case: "Attachment; filename=a.txt" has ';' at index 10 and
// counts, "attachments" has 's' there and does not.
bool is_attachment(WebKitURIResponse* response) {
  std::string value = header_value(response, "Content-Disposition");
  const std::size_t start = value.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  value = value.substr(start);
  return g_ascii_strncasecmp(value.c_str(), "attachment", 10) == 0 &&
         (value.size() == 10 || value[10] == ';' || value[10] == ' ' || value[10] == '\t');
}

}  // namespace

// Connect once per context; a second connection would ask on_download twice for each download.
void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

// The webview must exist and the window must already be owned by a shared_ptr. Otherwise there is
// no list, or its weak pointer is empty, and on_download_started refuses every download of this
// window.
void watch_window_downloads(GtkWindowImpl& window) {
  WebKitWebView* view = window.webview();
  if (view == nullptr) return;
  g_object_set_data_full(G_OBJECT(view), kWindowKey, new ViewDownloads{window.weak_from_this(), {}},
                         on_view_gone);
}

bool guarded_with_response(const std::string& url) {
  return url.compare(0, 5, "data:") == 0 || url.compare(0, 5, "blob:") == 0;
}

// Leaves the list empty, so when the webview goes later on_view_gone finds none of these downloads
// to end again.
void end_window_downloads(GtkWindowImpl& window) {
  if (ViewDownloads* downloads = downloads_of(window.webview())) {
    end_running(*downloads, "orvo quit");
  }
}

// TRUE means the decision was made here, FALSE leaves it to the caller. Choosing download leads to
// on_download_started, where on_download still has its say.
gboolean decide_download_response(GtkWindowImpl& window, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (response == nullptr) return FALSE;
  if (is_attachment(response) ||
      webkit_response_policy_decision_is_mime_type_supported(response_decision) == FALSE) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !guarded_with_response(uri)) return FALSE;
  // Not a download after all: the navigation guard decides as for any other.
  const auto& guard = window.config().on_navigation;
  // No guard, or one that agrees, lets the page load go on; a data: page the guard refuses is
  // ignored below.
  if (!guard || guard(NavigationRequest{uri, false})) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace orvo::platform::gtk
