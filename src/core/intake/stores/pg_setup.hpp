#pragma once
// The objects of the PostgreSQL intake store, made where they are missing: the sequence
// `intake_id_seq`, the table `intake_records` and its three indexes.
#include <string_view>

#include "core/intake/stores/pg_connection.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_pg_setup {

// The set-up text: the sequence, the table and its three indexes.
extern const std::string_view kSetupSql;

// Creates the objects of kSetupSql that are missing. The catalogue is asked first,
// without any lock, so that a role without the right to create objects works on a
// prepared database; what is missing is made under an advisory lock, asked for again
// once the lock is held.
Status set_up(intake_stores_pg_connection::Connection& conn);

}  // namespace vorn::intake_stores_pg_setup
