// libpq, opened when a command first uses the PostgreSQL state store rather
// than when the process starts: its tree of some twenty libraries (Kerberos,
// LDAP, TLS, ...) cost every command several megabytes of memory and the time
// to load and relocate them.
#pragma once

#include <libpq-fe.h>

#include "common/status.h"

namespace cairn_lite {

// The entry points the pg state store uses, resolved from the loaded library.
struct PqLibrary {
  decltype(&::PQconninfoParse) conninfo_parse;
  decltype(&::PQconninfoFree) conninfo_free;
  decltype(&::PQfreemem) freemem;
  decltype(&::PQconnectdbParams) connectdb_params;
  decltype(&::PQstatus) status;
  decltype(&::PQerrorMessage) error_message;
  decltype(&::PQfinish) finish;
  decltype(&::PQsetNoticeProcessor) set_notice_processor;
  decltype(&::PQexecParams) exec_params;
  decltype(&::PQresultStatus) result_status;
  decltype(&::PQclear) clear;
  decltype(&::PQescapeIdentifier) escape_identifier;
  decltype(&::PQntuples) ntuples;
  decltype(&::PQgetisnull) getisnull;
  decltype(&::PQgetvalue) getvalue;
  decltype(&::PQcmdTuples) cmd_tuples;
};

// Opens the library once per process; the error names the library and why
// the loader refused it.
common::StatusOr<const PqLibrary*> LoadPq();

// The loaded library; only valid once LoadPq has succeeded.
const PqLibrary& Pq();

}  // namespace cairn_lite
