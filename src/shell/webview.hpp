// A window with its web view. Only the *_gtk.cpp files know GTK and WebKit.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "shell/context.hpp"
#include "shell/json.hpp"

namespace shell {

class Webview : public std::enable_shared_from_this<Webview> {
 public:
  virtual ~Webview() = default;
  virtual const std::string& label() const = 0;
  // Runs script in the page; safe from any thread (posted to the main thread).
  // Dropped unless the view shows the app's own page when it runs: events and
  // channel messages are for the app, not for whatever a view navigated to.
  virtual void eval(std::string script) = 0;
  virtual void close() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual std::string url() const = 0;
  // A navigation the host itself asks for; the navigation policy lets it pass.
  virtual void navigate(const std::string& url) = 0;

  // Events the page listens to (through the event plugin); emitting skips others.
  void add_listened(const std::string& event);
  void remove_listened(const std::string& event);
  bool listens(const std::string& event) const;
  // Listeners belong to one document: a navigation or reload drops them all.
  void clear_listened();

 private:
  mutable std::mutex listened_mutex_;
  std::multiset<std::string> listened_;
};

// Serialises JSON for a script literal: ASCII only, with "<", ">", "&" and the
// line separators escaped, so any text is a valid literal in any context.
std::string json_to_script_literal(const Json& value);

}  // namespace shell
