#pragma once
// Every stored record type of the catalogue, registered with a mapper. Start-up calls Register
// once with the process-wide mapper, before any catalogue file is opened; a second call on the
// same mapper fails at the first type as already registered.
#include "docdb/client/bson_mapper.h"

namespace catalogue {

class DovuRoAotMappings {
 public:
  // ArgumentNullException "mapper" for none.
  static void Register(docdb::BsonMapper* mapper);
};

}  // namespace catalogue
