#pragma once
// The data file's bytes as stored, for reading only: the caller's data stream, or the file
// opened read-only, without the current format's page decryption (a version-7 file has its own
// cipher, and its header page is in clear).
#include <memory>

#include "docdb/engine/engine_settings.h"

namespace docdb {

std::unique_ptr<Stream> OpenPlainDataStream(const EngineSettings& settings);

}  // namespace docdb
