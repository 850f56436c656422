// The two pages the loopback sign-in servers show in the user's browser: the
// Google callback page, whose script hands the authorization code back to the
// server, and the Apple result page.
#include <fmt/format.h>

#include <string>

#include "signin/oauth_servers.hpp"

namespace signin {
namespace {

// Shared head: colours, layout and the card, light and dark.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>Velmora Authentication</title>
  <style>
    :root {
      --background: #ffffff;
      --foreground: #09090b;
      --card: #ffffff;
      --card-foreground: #09090b;
      --border: #e4e4e7;
      --primary: #FE5907;
      --muted-foreground: #71717a;
    }
    @media (prefers-color-scheme: dark) {
      :root {
        --background: #09090b;
        --foreground: #fafafa;
        --card: #18181b;
        --card-foreground: #fafafa;
        --border: #27272a;
        --primary: #FE5907;
        --muted-foreground: #a1a1aa;
      }
    }
    body {
      display: flex;
      align-items: center;
      justify-content: center;
      min-height: 100vh;
      margin: 0;
      font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
      background-color: var(--background);
      color: var(--foreground);
    }
    .card {
      background-color: var(--card);
      color: var(--card-foreground);
      border: 1px solid var(--border);
      border-radius: 0.5rem;
      padding: 2rem;
      width: 100%;
      max-width: 400px;
      box-shadow: 0 4px 6px -1px rgba(0, 0, 0, 0.1), 0 2px 4px -1px rgba(0, 0, 0, 0.06);
      text-align: center;
    }
    .logo {
      width: 80px;
      height: 80px;
      margin: 0 auto 1.5rem;
      color: var(--foreground);
    }
    h1 {
      font-size: 1.5rem;
      font-weight: 600;
      margin-top: 0;
      margin-bottom: 0.5rem;
    }
    p {
      color: var(--muted-foreground);
      margin-bottom: 0;
      line-height: 1.5;
    }
    .status-icon {
      width: 48px;
      height: 48px;
      margin: 0 auto 1rem;
    }
)";

// Goes in straight after kHead, which ends inside its open style element, so the caller closes
// that element after both. The `hidden` class is the switch showState adds and removes to pick a
// panel.
constexpr std::string_view kGoogleExtraStyle = R"(    .spinner {
      width: 32px;
      height: 32px;
      border: 3px solid var(--border);
      border-top-color: var(--primary);
      border-radius: 50%;
      animation: spin 1s linear infinite;
      margin: 0 auto 1rem;
    }
    @keyframes spin {
      from { transform: rotate(0deg); }
      to { transform: rotate(360deg); }
    }
    .hidden {
      display: none;
    }
)";

// The ring is drawn in currentColor, which `.logo` sets to --foreground, so it turns light on the
// dark card; the inner mark keeps a fixed colour.
constexpr std::string_view kLogo = R"(    <div class="logo">
      <svg viewBox="0 0 512 512" xmlns="http://www.w3.org/2000/svg" aria-hidden="true">
        <circle cx="256" cy="256" r="232" fill="none" stroke="currentColor" stroke-width="24"/>
        <path d="M150 160 L256 372 L362 160" fill="none" stroke="#FE5907" stroke-width="40" stroke-linecap="round" stroke-linejoin="round"/>
      </svg>
    </div>
)";

// Like kCrossPath, drawn for the 24 by 24 viewBox of status_icon and without a colour of its own:
// it inherits the stroke set on the svg element.
constexpr std::string_view kCheckPath =
    R"(<path stroke-linecap="round" stroke-linejoin="round" stroke-width="2" d="M5 13l4 4L19 7"/>)";
constexpr std::string_view kCrossPath =
    R"(<path stroke-linecap="round" stroke-linejoin="round" stroke-width="2" d="M6 18L18 6M6 6l12 12"/>)";

// Both arguments go into the markup unescaped, so pass constants and no text from a request. The
// CSS and script pieces are full of braces, which fmt would read as placeholders; they are
// therefore appended as they are and only small templates like this one are formatted.
std::string status_icon(std::string_view stroke, std::string_view path) {
  return fmt::format(
      R"(<svg class="status-icon" viewBox="0 0 24 24" fill="none" stroke="{}" xmlns="http://www.w3.org/2000/svg">{}</svg>)",
      stroke, path);
}

// The state Google echoes back travels with the code, so the server can match
// it to the attempt it was started for; a refused post shows the error panel.
constexpr std::string_view kGoogleScript = R"(  <script>
    function showState(state, msg) {
      for (const id of ['loading', 'success', 'error']) {
        document.getElementById(id).classList.add('hidden');
      }
      document.getElementById(state).classList.remove('hidden');
      if (msg && state === 'error') {
        document.getElementById('error-msg').textContent = msg;
      }
    }

    const query = new URLSearchParams(window.location.search);
    const code = query.get('code');
    const state = query.get('state');

    if (code) {
      fetch('/callback', { method: 'POST', body: JSON.stringify({ token: code, type: 'code', state: state }) })
        .then((response) => {
          if (!response.ok) {
            showState('error', 'Error sending token to app.');
            return;
          }
          showState('success');
          setTimeout(() => window.close(), 2000);
        })
        .catch((err) => {
          showState('error', 'Error sending token to app.');
          console.error(err);
        });
    } else {
      showState('error', 'No token or code found in URL.');
    }
  </script>
)";

}  // namespace

// Holds three panels, of which the script shows one at a time. The page carries no result itself:
// the script reads the code from the page's own address, posts it to /callback and lets the
// response status choose between the success and error panels.
std::string google_oauth_callback_page() {
  std::string page = "\n";
  page += kHead;
  page += kGoogleExtraStyle;
  page += "  </style>\n</head>\n<body>\n  <div class=\"card\">\n";
  page += kLogo;
  // The ids here are the ones showState looks up, so rename them in both places. Only `loading`
  // starts without `hidden`; it stays visible until the post is answered or fails.
  page += R"(    <div id="loading">
      <div class="spinner"></div>
      <h1>Authenticating...</h1>
      <p>Please wait while we log you in.</p>
    </div>
    <div id="success" class="hidden">
      )";
  // The colour is a CSS variable from kHead, resolved by the browser and not here.
  page += status_icon("var(--primary)", kCheckPath);
  page += R"(
      <h1>Login Successful</h1>
      <p>You can now close this tab and return to the app.</p>
    </div>
    <div id="error" class="hidden">
      )";
  page += status_icon("#ef4444", kCrossPath);
  // This text is a fallback; showState overwrites it whenever it is given a message.
  page += R"(
      <h1>Login Failed</h1>
      <p id="error-msg">Something went wrong.</p>
    </div>
  </div>
)";
  // Has to follow the panels: an inline script runs as soon as it is parsed, and without a code it
  // calls showState at once, which needs the elements to exist already.
  page += kGoogleScript;
  page += "</body>\n</html>\n";
  return page;
}

// Here the outcome is known before the page is built, so one fixed panel is enough and neither the
// spinner nor the `hidden` style is added.
std::string apple_oauth_result_page(bool success) {
  const std::string_view stroke = success ? "var(--primary)" : "#ef4444";
  const std::string_view path = success ? kCheckPath : kCrossPath;
  const std::string_view heading = success ? "Login Successful" : "Login Failed";
  const std::string_view message =
      success ? "You can now close this tab and return to the app." : "No identity token received.";
  std::string page(kHead);
  page += "  </style>\n</head>\n<body>\n  <div class=\"card\">\n";
  page += kLogo;
  page += "    ";
  page += status_icon(stroke, path);
  page += fmt::format("\n    <h1>{}</h1>\n    <p>{}</p>\n  </div>\n", heading, message);
  // Runs after success and failure alike, whereas the Google page closes itself only after
  // success. Browsers may ignore window.close() on a tab no script opened, hence the success text
  // telling the user to close it.
  page += "  <script>\n    setTimeout(() => window.close(), 2000);\n  </script>\n</body>\n</html>\n";
  return page;
}

}  // namespace signin
