#include "shell/web_view_settings.h"

namespace kestrune_desktop::shell {

void apply_web_view_settings(WebKitWebContext* context, WebKitWebView* view)
{
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace kestrune_desktop::shell
