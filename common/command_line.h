#pragma once
// What the project's command-line programs (gateway-sim, mkpackage,
// mkversionblock) add to CLI11: numbers through the project's one number
// parser (CLI11's own conversion takes a leading zero for octal), and the
// values of repeatable options in the order of the command line.

#include "common/number_text.h"

#include <CLI/CLI.hpp>

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Checks a number text (ParseNumber: decimal or 0x hexadecimal) and its range;
// the help shows the range.
inline CLI::Validator NumberRange(uint64_t min, uint64_t max)
{
    const std::string range = "[" + std::to_string(min) + " - " + std::to_string(max) + "]";
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            const auto value = ParseNumber(text, max);
            if (!value || *value < min)
                return "'" + text + "' is not a number in " + range;
            return {};
        },
        range);
}

// An option that sets `target` to a number from `min` to `max`.
template <class T>
CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, T& target, uint64_t min, uint64_t max,
                             const std::string& help, const std::string& typeName = "N")
{
    return app
        .add_option_function<std::string>(
            name, [&target](const std::string& text) { target = static_cast<T>(*ParseNumber(text)); }, help)
        ->check(NumberRange(min, max))
        ->type_name(typeName);
}

// An option that sets `target` to exactly target.size() bytes given as hex
// digits (ParseHexBytes).
inline CLI::Option* AddHexBytesOption(CLI::App& app, const std::string& name, std::span<uint8_t> target,
                                      const std::string& help, const std::string& typeName = "HEX")
{
    const size_t count = target.size();
    return app
        .add_option_function<std::string>(
            name, [target](const std::string& text) { ParseHexBytes(text, target); }, help)
        ->check(CLI::Validator(
            [count](std::string& text) -> std::string {
                std::vector<uint8_t> bytes(count);
                return ParseHexBytes(text, bytes) ? std::string()
                                                  : "expected " + std::to_string(2 * count) + " hex digits";
            },
            ""))
        ->type_name(typeName);
}

// Every value given to any of `options`, in the order of the command line
// (CLI11 runs option callbacks in the order the options were declared).
// Each of `options` keeps all its values (MultiOptionPolicy::TakeAll).
inline std::vector<std::pair<const CLI::Option*, std::string>> InCommandLineOrder(
    const CLI::App& app, const std::vector<const CLI::Option*>& options)
{
    std::map<const CLI::Option*, size_t> next;
    for (const CLI::Option* option : options)
        next[option] = 0;
    std::vector<std::pair<const CLI::Option*, std::string>> values;
    for (const CLI::Option* option : app.parse_order()) {
        const auto found = next.find(option);
        if (found == next.end() || found->second >= option->results().size())
            continue;
        values.emplace_back(option, option->results()[found->second++]);
    }
    return values;
}
