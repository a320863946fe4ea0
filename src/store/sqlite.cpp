#include "store/sqlite.h"

#include <limits>
#include <utility>

#include "common/json_reader.h"

namespace vorn::sql {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string message_of(sqlite3* db, int rc) {
  // After a failed call the connection's message describes it; without one, the code's text.
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return to_valid_utf8(msg ? msg : "unknown SQLite error");
}

std::string_view text_of(sqlite3_stmt* stmt, int col) {
  const unsigned char* p = sqlite3_column_text(stmt, col);
  const int n = sqlite3_column_bytes(stmt, col);
  if (p == nullptr || n <= 0) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

}  // namespace

// ---- Connection -----------------------------------------------------------------------------

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Connection::close() noexcept {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = message_of(db, rc);
    sqlite3_close_v2(db);  // a handle is given even on most failures
    return err(std::move(text));
  }
  return Connection(db);
}

Status Connection::exec(std::string_view batch) {
  if (db_ == nullptr) return err("no connection");
  const std::string text(batch);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string out = msg ? to_valid_utf8(msg) : message_of(db_, rc);
    sqlite3_free(msg);
    return err(std::move(out));
  }
  sqlite3_free(msg);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return err("no connection");
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return err("statement too long");
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(message_of(db_, rc));
  }
  if (stmt == nullptr) return err("empty statement");
  return Statement(db_, stmt);
}

std::int64_t Connection::last_insert_rowid() const noexcept { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

std::int64_t Connection::changes() const noexcept { return db_ ? sqlite3_changes64(db_) : 0; }

std::string Connection::error_text(int rc) const { return message_of(db_, rc); }

// ---- Statement ------------------------------------------------------------------------------

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

int Statement::parameter_count() const noexcept { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

Status Statement::bind_result(int rc) {
  if (rc == SQLITE_OK) return {};
  return err(message_of(db_, rc));
}

Status Statement::bind_null(int index) { return bind_result(sqlite3_bind_null(stmt_, index)); }

Status Statement::bind_int(int index, std::int64_t value) {
  return bind_result(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_double(int index, double value) { return bind_result(sqlite3_bind_double(stmt_, index, value)); }

Status Statement::bind_text(int index, std::string_view value) {
  if (is_valid_utf8(value)) {
    return bind_result(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  const std::string clean = to_valid_utf8(value);
  return bind_result(sqlite3_bind_text64(stmt_, index, clean.data(), clean.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<bool> Statement::step() {
  if (stmt_ == nullptr) return err("no statement");
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string text = message_of(db_, rc);
  sqlite3_reset(stmt_);
  return err(std::move(text));
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::move(r).take_error();
    if (!*r) return {};
  }
}

std::string Statement::column_type_error(int col) const {
  std::string out = "Invalid column type ";
  out += type_name(sqlite3_column_type(stmt_, col));
  out += " at index: ";
  out += std::to_string(col);
  out += ", name: ";
  const char* name = sqlite3_column_name(stmt_, col);
  out += name ? to_valid_utf8(name) : "?";
  return out;
}

Result<std::int64_t> Statement::get_i64(int col) const {
  if (col < 0 || col >= sqlite3_column_count(stmt_)) return err("Invalid column index: " + std::to_string(col));
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return err(column_type_error(col));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::uint32_t> Statement::get_u32(int col) const {
  auto v = get_i64(col);
  if (!v) return std::move(v).take_error();
  if (*v < 0 || *v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return err("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col));
  }
  return static_cast<std::uint32_t>(*v);
}

Result<double> Statement::get_f64(int col) const {
  if (col < 0 || col >= sqlite3_column_count(stmt_)) return err("Invalid column index: " + std::to_string(col));
  const int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  return err(column_type_error(col));
}

Result<bool> Statement::get_bool(int col) const {
  auto v = get_i64(col);
  if (!v) return std::move(v).take_error();
  return *v != 0;
}

Result<std::string> Statement::get_text(int col) const {
  if (col < 0 || col >= sqlite3_column_count(stmt_)) return err("Invalid column index: " + std::to_string(col));
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return err(column_type_error(col));
  const std::string_view raw = text_of(stmt_, col);
  if (is_valid_utf8(raw)) return std::string(raw);
  return to_valid_utf8(raw);
}

Result<std::optional<std::string>> Statement::get_optional_text(int col) const {
  if (col >= 0 && col < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, col) == SQLITE_NULL) {
    return std::optional<std::string>{};
  }
  auto t = get_text(col);
  if (!t) return std::move(t).take_error();
  return std::optional<std::string>(std::move(*t));
}

}  // namespace vorn::sql
