// The argument reader: any JSON object read as every kind of argument the
// command table asks for gives values or a failure text, never a crash.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "commands/command_records.hpp"
#include "shell/invoke.hpp"

// Feeds arbitrary bytes, parsed as JSON, to the argument reader as the arguments of one made-up
// call. Simple targets come first, then the command request records, each group with a fresh
// reader on the same call. Values and failure texts are thrown away, since the check is only that
// reading ends without a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With the last argument false the parser does not throw: malformed text comes back as a
  // discarded value, which ends the run early.
  auto args = shell::Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  shell::Invoke call{.command = "fuzz_command",
                     .args = std::move(args),
                     .body = {},
                     .raw_body = false,
                     .origin = {},
                     .scope = {},
                     .webview = nullptr,
                     .resolver = shell::Resolver(nullptr)};
  {
    std::string s;
    std::optional<std::string> os;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    // One number can fit some of these targets and not others: 300 fits u16 but not u8, and -1
    // fits i32 but not u32.
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    bool b = false;
    std::optional<bool> ob;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> strings;
    commands::ArgReader in(call);
    in.read("s", s).read("os", os).read("i32", i32).read("i64", i64).read("u8", u8).read("u16", u16);
    in.read("u32", u32).read("b", b).read("ob", ob).read("bytes", bytes).read("strings", strings);
    (void)in.error();
  }
  {
    commands::StoreAuthTokensRequest store;
    commands::GetAuthTokenRequest get;
    commands::ApiRequest api;
    std::vector<commands::OfflineSqlStatement> statements;
    commands::ArgReader in(call);
    in.read("store", store).read("get", get).read("api", api).read("statements", statements);
    (void)in.error();
  }
  {
    commands::FrameExtractOpts frames;
    commands::UploadAnalysisVideoRequest upload;
    commands::ArgReader in(call);
    in.read("frames", frames).read("upload", upload);
    (void)in.error();
  }
  return 0;
}
