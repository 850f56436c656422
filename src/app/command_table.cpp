#include "app/command_table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/bodies/auth.hpp"
#include "app/bodies/media.hpp"
#include "app/bodies/pose_frames.hpp"
#include "app/bodies/video_check.hpp"
#include "app/bodies/video_edit.hpp"
#include "auth_http/auth_state.hpp"
#include "commands/args.hpp"
#include "commands/command_records.hpp"
#include "crash/crash_record_body.hpp"
#include "mobile/app_review.hpp"
#include "mobile/apple_signin.hpp"
#include "mobile/camera_recording.hpp"
#include "mobile/device.hpp"
#include "mobile/push_notifications.hpp"
#include "offline_store/offline_db.hpp"
#include "pdf_save/pdf_save.hpp"
#include "shell/answer.hpp"
#include "signin/oauth_servers.hpp"
#include "upload/host_upload_analysis_video.hpp"

namespace app {
namespace {

using commands::ArgReader;
using commands::CommandDone;
using commands::CommandResult;
using shell::AppHandle;
using shell::Invoke;
using shell::Json;
using AuthStatePtr = std::shared_ptr<auth_http::AuthState>;

// ---- arguments derived from the body -------------------------------------------
//
// A command is its body and the keys of its page arguments: the table entry
// `command<trim_video>` or `command<mobile::set_keep_screen_on, "enabled">`
// reads the call by the body's parameters, in their order:
//   const AppHandle&               the application
//   AuthState& / AuthStatePtr      the token state from the registry
//   CommandDone                    the answer, given later by the body
//   a record with CallFields       its fields, each under its own key
//   anything else                  the page's argument under the next key given
// The first argument that is missing or does not read is the call's failure,
// and the body does not run.

// The key of a page argument, given in the table entry.
template <std::size_t N>
struct Key {
  char text[N]{};
  consteval Key(const char (&given)[N]) { std::copy_n(given, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A field of a request record and its key.
template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
};
template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member) {
  return {key, member};
}

// The request records whose fields are the call's arguments, each under its
// own key, in the order they are read.
template <class Record>
struct CallFields;

template <>
struct CallFields<TrimArgs> {
  static constexpr std::tuple fields{
      field("inputPath", &TrimArgs::input_path),    field("outputPath", &TrimArgs::output_path),
      field("startMs", &TrimArgs::start_ms),        field("endMs", &TrimArgs::end_ms),
      field("cutStartMs", &TrimArgs::cut_start_ms), field("cutEndMs", &TrimArgs::cut_end_ms)};
};
template <>
struct CallFields<TranscodeArgs> {
  static constexpr std::tuple fields{field("inputPath", &TranscodeArgs::input_path),
                                     field("outputPath", &TranscodeArgs::output_path)};
};
template <>
struct CallFields<offline_store::OfflineDbTransactionArgs> {
  using A = offline_store::OfflineDbTransactionArgs;
  static constexpr std::tuple fields{field("dbPath", &A::db_path), field("statements", &A::statements)};
};
template <>
struct CallFields<pdf_save::SavePdfArgs> {
  using A = pdf_save::SavePdfArgs;
  static constexpr std::tuple fields{field("pdfData", &A::pdf_data), field("filename", &A::filename)};
};
template <>
struct CallFields<ExtractFramesArgs> {
  static constexpr std::tuple fields{field("url", &ExtractFramesArgs::url), field("key", &ExtractFramesArgs::key)};
};
template <>
struct CallFields<mobile::CameraRecordingArgs> {
  using A = mobile::CameraRecordingArgs;
  static constexpr std::tuple fields{
      field("destPath", &A::dest_path),         field("stableCameraWarning", &A::stable_camera_warning),
      field("rotatePrompt", &A::rotate_prompt), field("cancelLabel", &A::cancel_label),
      field("retryLabel", &A::retry_label),     field("levelLabels", &A::level_labels)};
};

template <class T>
concept CallRecord = requires {
  CallFields<T>::fields;
};

// The name under which a command's shared state appears in the lookup failure.
constexpr std::string_view kStateField = "state";

// The token record goes to the page with its members in the promised order.
constexpr std::array<std::string_view, 6> kRecordOrder = {"token",  "refreshToken", "expiresAt",
                                                          "userId", "email",        "apiBaseUrl"};

// How a body's answer reaches the page: as it is, or as a token record.
enum class Answer { Plain, TokenRecord };

void resolve(const shell::Resolver& resolver, CommandResult& result, Answer answer) {
  if (!result) return resolver.reject(std::move(result.error()));
  if (answer == Answer::TokenRecord && result->is_object())
    return resolver.resolve(shell::json_text_in_order(*result, kRecordOrder));
  resolver.resolve(shell::InvokeResponse(std::in_place_type<Json>, std::move(*result)));
}

CommandDone answer_later(const Invoke& call, Answer answer) {
  return [resolver = call.resolver, answer](CommandResult&& result) { resolve(resolver, result, answer); };
}

// Where one parameter of a body comes from: `Held` is what is kept between the
// reading and the call, `fill` reads it, `give` hands it to the body.
struct Nothing {};

template <class P>
struct Source {  // the page's argument under the next key
  using Held = P;
  static constexpr bool keyed = true;
  template <Answer>
  static void fill(const AppHandle&, const Invoke&, ArgReader& in, std::string_view key, Held& out) {
    in.read(key, out);
  }
  static Held& give(const AppHandle&, Held& held) { return held; }
};

template <>
struct Source<AppHandle> {
  using Held = Nothing;
  static constexpr bool keyed = false;
  template <Answer>
  static void fill(const AppHandle&, const Invoke&, ArgReader&, std::string_view, Held&) {}
  static const AppHandle& give(const AppHandle& app, Held&) { return app; }
};

template <>
struct Source<AuthStatePtr> {
  using Held = AuthStatePtr;
  static constexpr bool keyed = false;
  template <Answer>
  static void fill(const AppHandle& app, const Invoke&, ArgReader& in, std::string_view, Held& out) {
    in.state(app, kStateField, out);
  }
  static Held& give(const AppHandle&, Held& held) { return held; }
};

template <>
struct Source<auth_http::AuthState> : Source<AuthStatePtr> {
  static auth_http::AuthState& give(const AppHandle&, Held& held) { return *held; }
};

template <>
struct Source<CommandDone> {
  using Held = CommandDone;
  static constexpr bool keyed = false;
  template <Answer A>
  static void fill(const AppHandle&, const Invoke& call, ArgReader&, std::string_view, Held& out) {
    out = answer_later(call, A);
  }
  static Held& give(const AppHandle&, Held& held) { return held; }
};

template <CallRecord R>
struct Source<R> {
  using Held = R;
  static constexpr bool keyed = false;
  template <Answer>
  static void fill(const AppHandle&, const Invoke&, ArgReader& in, std::string_view, Held& out) {
    std::apply([&](const auto&... f) { (in.read(f.key, out.*(f.member)), ...); }, CallFields<R>::fields);
  }
  static Held& give(const AppHandle&, Held& held) { return held; }
};

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Result = R;
  template <std::size_t I>
  using Param = std::tuple_element_t<I, std::tuple<P...>>;
  static constexpr std::size_t arity = sizeof...(P);
};

template <class P>
using SourceOf = Source<std::remove_cvref_t<P>>;

template <auto Body, Key... Keys>
struct Derived {
  using Sig = Signature<decltype(Body)>;
  template <std::size_t I>
  using S = SourceOf<typename Sig::template Param<I>>;
  using Values = decltype([]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<typename S<I>::Held...>();
  }(std::make_index_sequence<Sig::arity>()));

  static constexpr std::array<std::string_view, sizeof...(Keys)> kKeys{Keys.view()...};
  // The key of parameter I: the next of the given keys after those the
  // keyed parameters before it took.
  template <std::size_t I>
  static constexpr std::string_view key_of() {
    std::size_t taken = 0;
    [&]<std::size_t... J>(std::index_sequence<J...>) { ((taken += S<J>::keyed ? 1 : 0), ...); }
    (std::make_index_sequence<I>());
    if constexpr (S<I>::keyed) return kKeys[taken];
    return {};
  }
  static constexpr std::size_t keyed_count = [] {
    std::size_t n = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((n += S<I>::keyed ? 1 : 0), ...); }
    (std::make_index_sequence<Sig::arity>());
    return n;
  }();
  static_assert(keyed_count == sizeof...(Keys), "a command names one key per page argument of its body");

  // Reads every argument; false once the call is rejected.
  template <Answer A>
  static bool read(const AppHandle& app, Invoke& call, Values& values) {
    ArgReader in(call);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (S<I>::template fill<A>(app, call, in, key_of<I>(), std::get<I>(values)), ...);
    }
    (std::make_index_sequence<Sig::arity>());
    if (!in.error()) return true;
    call.resolver.reject(*in.error());
    return false;
  }

  static decltype(auto) call_body(const AppHandle& app, Values& values) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
      return Body(static_cast<typename Sig::template Param<I>&&>(S<I>::give(app, std::get<I>(values)))...);
    }
    (std::make_index_sequence<Sig::arity>());
  }
};

template <class R>
void deliver(const Invoke& call, R result) {
  if constexpr (std::is_same_v<R, std::expected<void, std::string>>) {
    if (result)
      call.resolver.resolve(shell::InvokeResponse(std::in_place_type<Json>));
    else
      call.resolver.reject(std::move(result.error()));
  } else if constexpr (std::is_same_v<R, Json>) {
    call.resolver.resolve(shell::InvokeResponse(std::in_place_type<Json>, std::move(result)));
  } else {
    resolve(call.resolver, result, Answer::Plain);
  }
}

// A command answered where the table runs it (at once or as a task), or later
// by the body itself when it takes a CommandDone.
template <auto Body, Answer A, Key... Keys>
void answered(AppHandle& app, Invoke& call) {
  using D = Derived<Body, Keys...>;
  typename D::Values values;
  if (!D::template read<A>(app, call, values)) return;
  using R = typename D::Sig::Result;
  if constexpr (std::is_void_v<R>) {
    D::call_body(app, values);
  } else if constexpr (A == Answer::TokenRecord) {
    CommandResult result = D::call_body(app, values);
    resolve(call.resolver, result, A);
  } else {
    deliver(call, D::call_body(app, values));
  }
}

template <auto Body, Key... Keys>
constexpr auto command = answered<Body, Answer::Plain, Keys...>;

// A token command whose answer is the stored record, its members in order.
template <auto Body, Key... Keys>
constexpr auto token_command = answered<Body, Answer::TokenRecord, Keys...>;

// A body that blocks for long (ffmpeg runs, video downloads) moves to the
// long-job pool, so it holds no task worker while it waits and cannot crowd
// out the blocking pool that file and token calls need.
template <auto Body, Key... Keys>
void long_command(AppHandle& app, Invoke& call) {
  using D = Derived<Body, Keys...>;
  typename D::Values values;
  if (!D::template read<Answer::Plain>(app, call, values)) return;
  shell::answer_blocking(
      call, [app, values = std::move(values)]() mutable -> shell::JsonResult { return D::call_body(app, values); },
      shell::Pool::Long);
}

// ---- bodies that need a word more than their signature -------------------------

CommandResult offline_db_transaction_body(const AppHandle& app, const offline_store::OfflineDbTransactionArgs& args) {
  return offline_store::offline_db_transaction(app, args);
}

// The check runs on the blocking pool and answers from there; its progress goes
// to the page's channel.
void validate_video_frames_cmd(AppHandle& app, Invoke& call) {
  std::string path;
  commands::FrameExtractOpts opts;
  std::optional<shell::Channel> on_progress;
  ArgReader in(call);
  in.read("path", path).read("opts", opts).read_channel("onProgress", on_progress);
  if (in.error()) {
    call.resolver.reject(*in.error());
    return;
  }
  validate_video_frames(app, {std::move(path), opts, std::move(*on_progress)}, call.resolver);
}

constexpr CommandEntry kCommands[] = {
    {"take_pending_native_crash", Runs::Now, command<crash::take_pending_native_crash>},
    {"set_keep_screen_on", Runs::Now, command<mobile::set_keep_screen_on, "enabled">},
    {"set_video_fullscreen", Runs::Now, command<mobile::set_video_fullscreen, "enabled">},
    {"system_share_text", Runs::Now, command<mobile::system_share_text, "text">},
    {"system_share_file", Runs::Now, command<mobile::system_share_file, "path">},
    {"request_app_review", Runs::Task, command<mobile::request_app_review>},
    {"get_fcm_token", Runs::Task, command<mobile::get_fcm_token>},
    {"are_notifications_enabled", Runs::Task, command<mobile::are_notifications_enabled>},
    {"request_notification_permission", Runs::Task, command<mobile::request_notification_permission>},
    {"open_notification_settings", Runs::Task, command<mobile::open_notification_settings>},
    {"set_notification_badge_count", Runs::Task, command<mobile::set_notification_badge_count, "count">},
    {"store_auth_tokens", Runs::Task, token_command<store_auth_tokens, "request">},
    {"get_auth_token", Runs::Task, token_command<get_auth_token, "request">},
    {"get_stored_auth_tokens", Runs::Task, token_command<get_stored_auth_tokens>},
    {"refresh_auth_token", Runs::Task, token_command<refresh_auth_token, "request">},
    {"start_auth_refresh_scheduler", Runs::Task, command<start_auth_refresh_scheduler, "request">},
    {"stop_auth_refresh_scheduler", Runs::Now, command<cancel_refresh_scheduler>},
    {"clear_auth_tokens", Runs::Task, command<clear_auth_tokens>},
    {"host_api_request", Runs::Task, command<host_api_request, "request">},
    {"start_google_oauth_server", Runs::Task, command<signin::start_google_oauth_server, "state">},
    {"start_apple_oauth_server", Runs::Task, command<signin::start_apple_oauth_server, "nonce">},
    {"sign_in_with_apple", Runs::Task, command<mobile::sign_in_with_apple>},
    {"offline_db_transaction", Runs::Task, command<offline_db_transaction_body>},
    {"trim_video", Runs::Task, long_command<trim_video>},
    {"transcode_video_for_compatibility", Runs::Task, long_command<transcode_video_for_compatibility>},
    {"start_ios_camera_recording", Runs::Task, command<mobile::start_ios_camera_recording>},
    {"validate_video_frames", Runs::Task, validate_video_frames_cmd},
    {"media_url_for_path", Runs::Task, command<media_url_for_path, "path">},
    {"host_upload_analysis_video", Runs::Task, command<upload::host_upload_analysis_video, "request">},
    {"cancel_analysis_upload", Runs::Now, command<upload::cancel_analysis_upload, "clientUploadId">},
    {"save_pdf_to_downloads", Runs::Task, command<pdf_save::save_pdf_to_downloads>},
    {"extract_video_frames", Runs::Task, long_command<extract_video_frames>},
};

constexpr CommandTable kAppTable{kCommands};

}  // namespace

const CommandTable& app_command_table() { return kAppTable; }

bool app_invoke_handler(AppHandle& app, Invoke& call) { return kAppTable.dispatch(app, call); }

}  // namespace app
