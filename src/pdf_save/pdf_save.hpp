// Body of the PDF save into the user's Downloads folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace pdf_save {

struct SavePdfArgs {
  std::vector<std::uint8_t> pdf_data;
  std::string filename;
};

// The written path.
commands::CommandResult save_pdf_to_downloads(const shell::AppHandle& app, const SavePdfArgs& args);

}  // namespace pdf_save
