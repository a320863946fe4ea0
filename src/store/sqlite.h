#pragma once
// A small owner layer over SQLite's C API: a connection and a statement, each closed or
// finalized by its destructor (which never throws). Failures come back as the database's own
// message text. Not thread-safe by itself: the store's lock serialises all use.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vorn::sql {

class Statement;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens with the given sqlite3_open_v2 flags. On failure no connection is kept.
  static Result<Connection> open(const std::string& path, int flags);

  bool is_open() const noexcept { return db_ != nullptr; }
  sqlite3* raw() const noexcept { return db_; }

  // Runs a batch of statements separated by semicolons.
  Status exec(std::string_view batch);
  // Compiles one statement (text after the first statement is ignored).
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const noexcept;
  std::int64_t changes() const noexcept;
  // The message of the last failure on this connection, or the text of `rc`.
  std::string error_text(int rc) const;

  void close() noexcept;

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int parameter_count() const noexcept;

  // Parameters are numbered from 1. Texts are made valid UTF-8 first.
  Status bind_null(int index);
  Status bind_int(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_text(int index, std::string_view value);

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows.
  Status run();

  // Column readers for the current row, by position from 0. Each fails when the stored value
  // is not of the expected type (or range); texts come back as valid UTF-8.
  Result<std::int64_t> get_i64(int col) const;
  Result<std::uint32_t> get_u32(int col) const;
  Result<double> get_f64(int col) const;  // integers are widened
  Result<bool> get_bool(int col) const;   // any integer but 0 is true
  Result<std::string> get_text(int col) const;
  Result<std::optional<std::string>> get_optional_text(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  Status bind_result(int rc);
  std::string column_type_error(int col) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vorn::sql
