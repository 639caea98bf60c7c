/*
 * Loads libpq on first use and fills the table of function pointers declared in libpq.hpp. The
 * function-local static is initialized only on the first call to pq(), once even across threads.
 * If the lambda throws, the static stays uninitialized, so a later call runs it again.
 */
#include "chronostore/internal/libpq.hpp"

#include <string>

#include "chronostore/conn.hpp"
#include "chronostore/shared_library.hpp"

namespace chronostore {

const Libpq& pq() {
  static const Libpq loaded = [] {
    // A load error is reported by throwing StoreError from the given callback.
    const SharedLibrary libpq("libpq.so.5", "the PostgreSQL client library", false,
                              [](const std::string& message) { throw StoreError(message); });
    Libpq lib;
    // Each find looks up one exported symbol by name into the matching pointer field.
    libpq.find(lib.cancel, "PQcancel");
    libpq.find(lib.clear, "PQclear");
    libpq.find(lib.connectPoll, "PQconnectPoll");
    libpq.find(lib.connectStartParams, "PQconnectStartParams");
    libpq.find(lib.conninfo, "PQconninfo");
    libpq.find(lib.conninfoFree, "PQconninfoFree");
    libpq.find(lib.errorMessage, "PQerrorMessage");
    libpq.find(lib.escapeIdentifier, "PQescapeIdentifier");
    libpq.find(lib.exec, "PQexec");
    libpq.find(lib.execParams, "PQexecParams");
    libpq.find(lib.finish, "PQfinish");
    libpq.find(lib.freeCancel, "PQfreeCancel");
    libpq.find(lib.freemem, "PQfreemem");
    libpq.find(lib.ftype, "PQftype");
    libpq.find(lib.getCancel, "PQgetCancel");
    libpq.find(lib.getCopyData, "PQgetCopyData");
    libpq.find(lib.getResult, "PQgetResult");
    libpq.find(lib.getisnull, "PQgetisnull");
    libpq.find(lib.getlength, "PQgetlength");
    libpq.find(lib.getvalue, "PQgetvalue");
    libpq.find(lib.host, "PQhost");
    libpq.find(lib.hostaddr, "PQhostaddr");
    libpq.find(lib.nfields, "PQnfields");
    libpq.find(lib.ntuples, "PQntuples");
    libpq.find(lib.port, "PQport");
    libpq.find(lib.resultErrorField, "PQresultErrorField");
    libpq.find(lib.resultErrorMessage, "PQresultErrorMessage");
    libpq.find(lib.resultStatus, "PQresultStatus");
    libpq.find(lib.setNoticeReceiver, "PQsetNoticeReceiver");
    libpq.find(lib.socket, "PQsocket");
    libpq.find(lib.status, "PQstatus");
    return lib;
  }();
  return loaded;
}

}  // namespace chronostore
