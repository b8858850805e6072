/*
 * Answers the web view's asset requests with a GTask per request. handle_request packs the table
 * and URI into a SchemeJob, serve_off_thread fills in its response, and finish_on_gtk_thread turns
 * that into a WebKit response. The steps run one after another, so the job needs no lock.
 */
#include "shell/asset_scheme.h"

#include "assets/asset_server.h"

#include <memory>
#include <string>

namespace kestrune_desktop::shell {
namespace {

// Owned by its task. The table is borrowed, while the URI is copied because WebKit's string
// belongs to the request.
struct SchemeJob {
    const assets::PageAssetTable* table;
    std::string uri;
    assets::AssetResponse response;
};

void serve_off_thread(GTask* task, gpointer, gpointer data, GCancellable*)
{
    auto* job = static_cast<SchemeJob*>(data);
    job->response = assets::serve_asset(*job->table, job->uri);
    // The boolean carries no result and is not read. Returning it makes GTask call
    // finish_on_gtk_thread in the main context.
    g_task_return_boolean(task, TRUE);
}

void finish_on_gtk_thread(GObject* source, GAsyncResult* result, gpointer)
{
    auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
    auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
    assets::AssetResponse& answer = job->response;

    gsize length = answer.body.size();
    // g_bytes_new copies the body, so the stream stays valid after the job is freed with its task.
    GBytes* bytes = g_bytes_new(answer.body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri) {
        GError* error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "Could not get uri.");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* job = new SchemeJob{static_cast<const assets::PageAssetTable*>(data), uri, {}};
    // As the task's source object, the request stays referenced until the task is done.
    GTask* task = g_task_new(request, nullptr, finish_on_gtk_thread, nullptr);
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<SchemeJob*>(p); });
    g_task_run_in_thread(task, serve_off_thread);
    // The running task holds its own reference, so dropping this one does not stop it.
    g_object_unref(task);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const assets::PageAssetTable& table)
{
    std::string scheme(assets::asset_scheme_name);
    // The cast only fits the gpointer parameter; handle_request restores the const and does not
    // write to the table.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request,
                                           const_cast<assets::PageAssetTable*>(&table), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace kestrune_desktop::shell
