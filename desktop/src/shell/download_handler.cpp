/*
 * Follows each download through WebKit's signals. on_started refuses it or connects the other
 * three handlers, on_decide_destination reserves the final file and points WebKit at a staging
 * folder, and on_finished moves the result into place or on_failed clears up. What the handlers
 * need to remember is stored on the WebKitDownload itself, so downloads running side by side do
 * not mix. A failure mark there keeps one download from being reported twice.
 */
#include "shell/download_handler.h"

#include "console/console.h"
#include "downloads/download_files.h"
#include "manifest/page_security.h"

#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace kestrune_desktop::shell {
namespace {

// Per download, on the download object: the reserved file in the download folder, the
// private folder WebKit writes into, and whether it failed (the "finished" signal follows
// "failed" too).
constexpr const char* file_key = "kestrune-download-file";
constexpr const char* staging_key = "kestrune-download-staging";
constexpr const char* failed_key = "kestrune-download-failed";

// std::nullopt means the key was never set, as when a download fails before its destination was
// decided.
std::optional<std::filesystem::path> path_data(WebKitDownload* download, const char* key)
{
    auto* file = static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
    if (!file) return std::nullopt;
    return std::filesystem::path(file);
}

void set_path_data(WebKitDownload* download, const char* key, const std::filesystem::path& path)
{
    // The download owns the copied string and frees it with g_free when it is finalized or the key
    // is set again.
    g_object_set_data_full(G_OBJECT(download), key, g_strdup(path.c_str()), g_free);
}

void remove_staging(WebKitDownload* download)
{
    if (auto staging = path_data(download, staging_key)) {
        std::error_code ignored;
        std::filesystem::remove_all(*staging, ignored);
    }
}

// Only the empty file reserved for the download goes; anything with content stays.
void remove_reserved_if_empty(const std::filesystem::path& file)
{
    std::error_code ignored;
    // On an error file_size returns the largest value, not 0, so a file whose size cannot be read
    // is kept.
    if (std::filesystem::is_regular_file(file, ignored) && std::filesystem::file_size(file, ignored) == 0)
        std::filesystem::remove(file, ignored);
}

// A missing request and a missing URI both give an empty string, so callers need no null test.
std::string source_of(WebKitDownload* download)
{
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// The desktop's download folder (XDG user dirs), else home; the file made there for it.
kestrune::Result<std::filesystem::path> create_file_for(std::string_view suggested)
{
    // Null when the desktop has no such folder configured. The string belongs to GLib, so it is
    // copied and not freed.
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::optional<std::filesystem::path> desktop_folder;
    if (xdg) desktop_folder = std::filesystem::path(xdg);
    auto folder = downloads::download_directory(desktop_folder, std::filesystem::path(g_get_home_dir()));
    if (!folder) return std::move(folder).error();
    return downloads::create_download_file(*folder, suggested);
}

}  // namespace

DownloadHandler::DownloadHandler(WebKitWebContext* context, WebKitWebView* view, notify::Notifier& notifier,
                                 std::string app_name)
    : m_context(context), m_view(view), m_notifier(notifier), m_app_name(std::move(app_name))
{
    // The signal comes from the context, which may serve other views too, so on_started compares
    // the view. The handler receives a raw `this`, which is why the destructor disconnects it.
    m_started_id = g_signal_connect(m_context, "download-started", G_CALLBACK(&DownloadHandler::on_started), this);
}

DownloadHandler::~DownloadHandler()
{
    if (m_started_id) g_signal_handler_disconnect(m_context, m_started_id);
}

// The standard error line is built before the strings are moved into the request. A notification
// that fails is dropped and does not change the download's outcome.
void DownloadHandler::tell(std::string summary, std::string body)
{
    (void)console::write_stderr(summary + ": " + body + "\n");
    (void)m_notifier.show({m_app_name, "", std::move(summary), std::move(body)});
}

void DownloadHandler::report_failure(WebKitDownload* download, const std::string& name, const std::string& reason)
{
    // Any non-null pointer serves as the mark. on_decide_destination calls this before
    // webkit_download_cancel, so the "failed" signal caused by the cancel finds the mark and the
    // real reason is not followed by a message about a cancelled download.
    g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
    tell("Download failed", name + " could not be saved: " + reason);
}

void DownloadHandler::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto* self = static_cast<DownloadHandler*>(data);
    std::string source = source_of(download);
    // Cancelled before the other signals are connected, so a refused download leaves a line on
    // standard error but no notification.
    if (webkit_download_get_web_view(download) != self->m_view || !manifest::download_allowed(source)) {
        (void)console::write_stderr("download refused: it is not the page's own data\n");
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(&DownloadHandler::on_decide_destination), self);
    g_signal_connect(download, "failed", G_CALLBACK(&DownloadHandler::on_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(&DownloadHandler::on_finished), self);
}

// TRUE tells WebKit the destination is settled here, also when the download has just been
// cancelled.
gboolean DownloadHandler::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data)
{
    auto* self = static_cast<DownloadHandler*>(data);
    std::string suggested = suggested_name ? suggested_name : "";
    auto file = create_file_for(suggested);
    if (!file) {
        self->report_failure(download, downloads::safe_file_name(suggested), file.error().chain_text());
        webkit_download_cancel(download);
        return TRUE;
    }
    auto staging = downloads::create_staging_folder(*file);
    if (!staging) {
        // The reserved file already exists at this point but is not yet recorded on the download,
        // so on_failed could not remove it.
        remove_reserved_if_empty(*file);
        self->report_failure(download, file->filename().string(), staging.error().chain_text());
        webkit_download_cancel(download);
        return TRUE;
    }
    set_path_data(download, file_key, *file);
    set_path_data(download, staging_key, *staging);
    // WebKit writes under the reserved file's name inside the staging folder: for a reserved
    // "key.txt" the target is "key.txt" in staging. The reserved file stays empty until
    // on_finished moves the content over.
    std::filesystem::path destination = *staging / file->filename();
    char* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void DownloadHandler::on_failed(WebKitDownload* download, GError* error, gpointer data)
{
    auto* self = static_cast<DownloadHandler*>(data);
    if (g_object_get_data(G_OBJECT(download), failed_key)) return;  // already told
    // A transfer that breaks off leaves its partial data in staging and the reserved file empty,
    // so both go. Without a recorded file the message starts with "The download".
    remove_staging(download);
    auto file = path_data(download, file_key);
    if (file) remove_reserved_if_empty(*file);
    self->report_failure(download, file ? file->filename().string() : std::string("The download"),
                         error ? error->message : "unknown error");
}

void DownloadHandler::on_finished(WebKitDownload* download, gpointer data)
{
    auto* self = static_cast<DownloadHandler*>(data);
    // "finished" also follows a failure, which has been reported and cleared up by then.
    if (g_object_get_data(G_OBJECT(download), failed_key)) return;
    auto file = path_data(download, file_key);
    auto staging = path_data(download, staging_key);
    if (!file || !staging) return;
    auto moved = downloads::move_into_place(*staging / file->filename(), *file);
    // Removed after the move, whether it worked or not, since the move reads from this folder.
    remove_staging(download);
    if (!moved) {
        // A failed move can leave the empty reserved file behind, which would look like a saved
        // download.
        remove_reserved_if_empty(*file);
        self->report_failure(download, file->filename().string(), moved.error().chain_text());
        return;
    }
    self->tell("Download saved", "Saved to " + file->string());
}

}  // namespace kestrune_desktop::shell
