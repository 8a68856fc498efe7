#include "docdb/engine/plain_data_stream.h"

#include "docdb/engine/file_stream_factory.h"
#include "docdb/engine/stream_factory.h"

namespace docdb {

std::unique_ptr<Stream> OpenPlainDataStream(const EngineSettings& settings) {
  if (settings.DataStream)
    return StreamFactory(settings.DataStream, std::nullopt, true).GetStream(false, false);
  EngineSettings plain = settings;
  plain.Password.reset();
  plain.ReadOnly = true;
  return plain.CreateDataFactory()->GetStream(false, false);
}

}  // namespace docdb
