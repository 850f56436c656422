// How a saved PDF is named: the wished name's last component, then numbered
// variants stem_N.ext until one is free.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "pdf_save/pdf_save.hpp"

namespace pdf_save {

// A name that leaves nothing after its folders (empty, ".", "..", a trailing
// separator) becomes this one.
inline constexpr std::string_view kPdfFallbackName = "velmora_analysis.pdf";
inline constexpr int kPdfMaxNumber = 998;

struct PdfNameParts {
  std::string plain;      // the first candidate
  std::string stem;       // before the last dot (all of a name like ".report")
  std::string extension;  // after it; "pdf" when there is none
};

PdfNameParts pdf_name_parts(std::string_view filename);

// The save itself into `downloads`: the written path or the failure text.
std::expected<std::filesystem::path, std::string> save_pdf_into(const std::filesystem::path& downloads,
                                                                const SavePdfArgs& args);

}  // namespace pdf_save
