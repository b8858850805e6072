// Saves what the embedded page offers as a download (the passphrase file) into the user's
// download folder, as a new file that only the user can read, and tells the user where it
// went or why it could not be saved.
#pragma once

#include "notify/notification_command.h"

#include <webkit2/webkit2.h>

#include <string>

namespace kestrune_desktop::shell {

class DownloadHandler {
public:
    // Handles the downloads of `view` started in `context`; refuses every other download.
    DownloadHandler(WebKitWebContext* context, WebKitWebView* view, notify::Notifier& notifier, std::string app_name);
    DownloadHandler(const DownloadHandler&) = delete;
    DownloadHandler& operator=(const DownloadHandler&) = delete;
    ~DownloadHandler();

private:
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self);
    static void on_failed(WebKitDownload* download, GError* error, gpointer self);
    static void on_finished(WebKitDownload* download, gpointer self);
    void tell(std::string summary, std::string body);
    // Tells the user that `name` was not saved, once per download.
    void report_failure(WebKitDownload* download, const std::string& name, const std::string& reason);

    WebKitWebContext* m_context;
    WebKitWebView* m_view;
    notify::Notifier& m_notifier;
    std::string m_app_name;
    gulong m_started_id = 0;
};

}  // namespace kestrune_desktop::shell
