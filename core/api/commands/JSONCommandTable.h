#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "api/commands/CommandContext.h"

class JSON_object;

// The kinds of row. A table-handler row reports what its handler returns; a
// plain row reports every command it runs as handled.
enum class CommandRowKind : std::uint8_t { PLAIN, TABLE_HANDLER };

struct CommandRow {
    std::string_view name;
    CommandRowKind kind;
};

// The command table: the names the channel's commands are compared with, in a
// fixed order, and each row's handler.
//
// A name selects the first row whose name equals it without regard to the
// case of ASCII letters (the whole name: "GETSOFTPHONEINFO" selects
// getSoftphoneInfo, "getSoftphoneInfo " selects nothing). A row is bound to
// its handler by the code that builds that command; a row without a handler
// is unknown to the table, so its commands go on to the core proxy like any
// other unknown name.
//
// Threads: rows are bound while the channel is being built, before its first
// command; afterwards the table is only read. dispatch() runs the handler on
// the calling thread: a channel worker, under the channel mutex, which the
// caller (`TaveshCoreJSON::dispatchCommand`) takes and holds until dispatch
// returns, so a handler may re-enter the channel.
class JSONCommandTable {
public:
    // The channel's rows, in their order of comparison.
    static std::span<const CommandRow> standardRows();

    // The channel's rows, none bound.
    JSONCommandTable();
    // Another row set (tests); the rows must outlive the table.
    explicit JSONCommandTable(std::span<const CommandRow> rows);

    // Binds the row of exactly that name (as the table writes it). False when
    // no row has that name or the handler is empty; a second binding replaces
    // the first.
    bool bind(std::string_view rowName, CommandHandler handler);

    // The index of the row a command name selects, or -1.
    int find(std::string_view commandName) const;

    // Runs the handler of the row that context.name selects. True when the
    // command was handled; false when no row matches, the row has no handler,
    // or a table-handler row's handler returned false. After stop() it runs
    // nothing and answers true: the command is swallowed, its result stays
    // empty and so it gets no response.
    bool dispatch(CommandContext& context) const;

    // Called by the channel's stop, under the channel mutex that dispatch
    // runs under too, so that no handler starts after it returns.
    void stop() { stopped_.store(true, std::memory_order_relaxed); }
    bool isStopped() const { return stopped_.load(std::memory_order_relaxed); }

    // The answer to a name that neither the table nor the core proxy takes:
    // the error line "Unknown command \"<name>\"." and "error": "UnknownCommand".
    static void answerUnknownCommand(const UniStrAbstract& name, JSON_object& result);

    int rowCount() const { return static_cast<int>(rows_.size()); }
    const CommandRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    bool isBound(int index) const;

private:
    std::span<const CommandRow> rows_;
    std::vector<CommandHandler> handlers_;
    std::atomic<bool> stopped_{false};
};
