// File names for downloaded images. Several of them come from the server
// (UIDs, pathology ids, specimen sites, the end of a storage address); they
// only become path components when they cannot leave the chosen directory.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kelbar::cmd::patient {

// "<id>_<body>_<examineName>.svs" from the value texts of those members
// ("<nil>" when missing), with "/" (and NUL) replaced by "_".
std::string WsiFileName(const nlohmann::json& pathology);

// The default file of download-wsi: the part of the address after its last
// "/", or "<pathologyId>.svs" when that part is not a usable name; nothing
// when neither is usable.
std::optional<std::string> WsiDefaultName(std::string_view svsUrl, std::string_view pathologyId);

// The address for one SOP instance in a Markdown series listing: the first
// line holding the SOP UID and "http", from its first "http", trimmed.
std::optional<std::string> AddressFromListing(std::string_view listing, std::string_view sopUid);

// "1.50" for 1536 bytes with unit 1024.
std::string SizeText(double bytes, double unit);

}  // namespace kelbar::cmd::patient
