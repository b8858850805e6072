// The bridge between the page and the desktop program: the page scripts, the script message
// handler with replies, the permission check and the commands behind it.
#pragma once

#include "manifest/command_grants.h"
#include "notify/notification_command.h"

#include <webkit2/webkit2.h>

#include <string>

namespace kestrune_desktop::shell {

class HostBridge {
public:
    // `label` is the window's (and its web view's) label.
    HostBridge(const manifest::CommandGrantTable& grants, std::string label, std::string executable_name,
               notify::Notifier& notifier);
    HostBridge(const HostBridge&) = delete;
    HostBridge& operator=(const HostBridge&) = delete;
    ~HostBridge();

    // Adds the page scripts and the message handler to the web view's content manager.
    void install(WebKitUserContentManager* content, WebKitWebView* view);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void answer(JSCValue* message, WebKitScriptMessageReply* reply);

    const manifest::CommandGrantTable& m_grants;
    std::string m_label;
    std::string m_executable_name;
    notify::Notifier& m_notifier;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
    gulong m_handler_id = 0;
};

}  // namespace kestrune_desktop::shell
