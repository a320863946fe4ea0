/*
 * Answers page requests from the embedded assets and keeps the web views on that origin. A
 * request's URI is parsed, its host checked and its path unescaped before the asset lookup; each
 * failure on the way ends in the same "not found" error. The policy callbacks work separately and
 * share only the origin prefix.
 */
#include "platform/gtk/scheme.h"

#include "platform/config/assets.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string>

namespace vorn::gtk {

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The path stays escaped here and is unescaped once below, so "%2520" becomes "%20" and not a
  // space.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  bool ours = parsed && g_strcmp0(g_uri_get_host(parsed), "app") == 0;
  std::string path;
  if (ours) {
    gchar* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
    // An escaped NUL gives no text: refused.
    if (decoded)
      path = decoded;
    else
      ours = false;
    g_free(decoded);
  }
  if (parsed) g_uri_unref(parsed);
  ServedAsset a = ours ? asset_serve(path) : ServedAsset{};
  // A refused URI arrives here as a default ServedAsset, so both cases share this exit.
  if (a.key.empty()) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const gsize size = a.bytes.size();
  // g_bytes_new copies the data, so the stream does not depend on the local asset.
  GBytes* bytes = g_bytes_new(a.bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, a.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!a.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", a.csp.c_str());
  soup_message_headers_append(headers, "Content-Type", a.mime.c_str());
  // The response takes ownership of the headers, which is why they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool own_page_uri(const char* uri) { return uri && std::strncmp(uri, kPageOrigin, std::strlen(kPageOrigin)) == 0; }

gboolean decide_page_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (own_page_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // FALSE leaves the remaining decision type, a response, to WebKit's default handling.
  return FALSE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace vorn::gtk
