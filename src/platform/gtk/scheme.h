#pragma once
// The pages' own origin: the URI scheme that serves the embedded assets (with each page's
// Content-Security-Policy), and the navigation policy that keeps every window on it.
#include <webkit2/webkit2.h>

namespace vorn::gtk {

inline constexpr const char* kPageScheme = "vorn";
inline constexpr const char* kPageOrigin = "vorn://app/";

// Answers a request of the scheme from the asset table; a host other than "app", an escaped NUL
// or an unknown key is "not found".
void serve_page_request(WebKitURISchemeRequest* request, gpointer data);

// Whether a URI is one of the program's own pages.
bool own_page_uri(const char* uri);

// "decide-policy": navigation only to the program's own pages; new windows never.
gboolean decide_page_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data);

// "create": no page opens a view of its own.
GtkWidget* refuse_new_view(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

}  // namespace vorn::gtk
