#pragma once
// The intake schemas: eleven validators over the embedded "vorn://schemas/intake/" texts,
// each compiling its self-contained form merged when the program is built
// (embed/schema_forms.hpp, "intake/record", ...) on its first use, and the routing
// supplement of records and submit inputs.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_schema {

// nullopt when the value passes, else the first violation's text.
using Check = std::optional<std::string>;

Check validate_record(const Json& v);        // record schema, then the routing supplement
Check validate_submit_input(const Json& v);  // submit-input schema, then the routing supplement
Check validate_get_response(const Json& v);
Check validate_list_response(const Json& v);
Check validate_list_report_response(const Json& v);
Check validate_submit_response(const Json& v);
Check validate_export_response(const Json& v);
Check validate_triage_response(const Json& v);
Check validate_mark_status_response(const Json& v);
Check validate_upload_blob_response(const Json& v);
Check validate_validate_report(const Json& v);

// Rules that hold for routing issues besides the schema: the three issue keys, a
// non-empty top-level triggerExcerpt of at most 1024 bytes.
Check validate_record_routing_supplement(const Json& v);

}  // namespace vorn::intake_schema
