/*
 * Answers the commands that the page sends through its injected bridge object. install adds the
 * scripts and routes messages through on_message into answer, which turns the JavaScript value
 * into JSON, checks its shape, asks manifest::refusal and only then runs a command, either here or
 * through notify::dispatch_command. Each path through answer ends in one respond call, carrying a
 * JSON value or an error text. The grant table and the notifier are held by reference, so they
 * must outlive the bridge.
 */
#include "shell/host_bridge.h"

#include "manifest/page_security.h"
#include "shell/page_scripts.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace kestrune_desktop::shell {
namespace {

using notify::CommandAnswer;

void add_script(WebKitUserContentManager* content, const char* source)
{
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The manager takes its own reference, so the local one can be dropped straight after.
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The host's own facility commands that a grant can let through.
CommandAnswer run_facility_command(std::string_view name, const boost::json::object& args)
{
    if (name == manifest::open_command) {
        auto address = notify::string_argument(args, name, "path");
        if (!address) return std::move(address).error();
        if (!manifest::opens_with_desktop_handler(*address))
            return kestrune::Error("refusing to open " + *address +
                                   ": only http, https and mailto addresses open outside Kestrune");
        // Nothing waits for the launch: the null answer means that it was requested, not that a
        // program opened.
        g_app_info_launch_default_for_uri_async(address->c_str(), nullptr, nullptr, nullptr, nullptr);
        return boost::json::value(nullptr);
    }
    return kestrune::Error("Command " + std::string(name) + " not found");
}

}  // namespace

HostBridge::HostBridge(const manifest::CommandGrantTable& grants, std::string label, std::string executable_name,
                       notify::Notifier& notifier)
    : m_grants(grants), m_label(std::move(label)), m_executable_name(std::move(executable_name)), m_notifier(notifier)
{
}

HostBridge::~HostBridge()
{
    // The handler carries `this` as its data, so it goes before the reference that keeps the
    // manager alive.
    if (m_content && m_handler_id) g_signal_handler_disconnect(m_content, m_handler_id);
    if (m_content) g_object_unref(m_content);
}

void HostBridge::install(WebKitUserContentManager* content, WebKitWebView* view)
{
    m_content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
    m_view = view;
    // The bridge script comes first: the notification script calls window.__KESTRUNE_HOST__ as
    // soon as it loads.
    add_script(content, bridge_script);
    add_script(content, link_opening_script);
    add_script(content, notification_script);
    std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
    // Connected before the name is registered, so that no message arrives without a listener. The
    // signal's detail must equal the registered name.
    m_handler_id = g_signal_connect(content, signal.c_str(), G_CALLBACK(&HostBridge::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler, nullptr);
}

gboolean HostBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self)
{
    static_cast<HostBridge*>(self)->answer(message, reply);
    // TRUE tells WebKit that the reply is taken care of here.
    return TRUE;
}

void HostBridge::answer(JSCValue* message, WebKitScriptMessageReply* reply)
{
    auto respond = [&](const CommandAnswer& result) {
        if (!result) {
            webkit_script_message_reply_return_error_message(reply, result.error().message().c_str());
            return;
        }
        std::string json = boost::json::serialize(*result);
        JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), json.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    };

    char* json = jsc_value_to_json(message, 0);
    boost::system::error_code parse_error;
    // A message without a JSON form becomes empty text, which fails to parse and is answered as
    // invalid; the error_code overload reports that without throwing.
    boost::json::value parsed = boost::json::parse(json ? json : "", parse_error);
    g_free(json);
    const boost::json::object* request = parsed.if_object();
    const boost::json::value* cmd = request ? request->if_contains("cmd") : nullptr;
    if (parse_error || !cmd || !cmd->is_string()) {
        respond(kestrune::Error("invalid host bridge message"));
        return;
    }
    std::string name(cmd->get_string());
    // Stays an empty object when the message has no args; args of another type are refused.
    boost::json::object args;
    if (const auto* given = request->if_contains("args")) {
        if (!given->is_object()) {
            respond(kestrune::Error("invalid host bridge message: args must be an object"));
            return;
        }
        args = given->get_object();
    }

    // The origin comes from the view's current address, not from the message, so a page cannot
    // name its own.
    const char* page_uri = webkit_web_view_get_uri(m_view);
    manifest::CommandRequest check{name, m_label, m_label, manifest::origin_of(page_uri ? page_uri : "")};
    if (auto refused = manifest::refusal(m_grants, check)) {
        respond(kestrune::Error(*refused));
        return;
    }
    if (manifest::is_facility_command(name)) {
        respond(run_facility_command(name, args));
        return;
    }
    auto handled = notify::dispatch_command(name, args, m_executable_name, m_notifier);
    respond(handled ? *handled : kestrune::Error("Command " + name + " not found"));
}

}  // namespace kestrune_desktop::shell
