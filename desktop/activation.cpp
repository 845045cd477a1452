// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/activation.h"

#include <cstddef>
#include <cstdint>

namespace {
// Launchers' tokens are UUIDs or "name/app/pid-n-host_TIMEn": far shorter.
constexpr std::size_t kLongestToken = 512;
constexpr std::string_view kMessageHead = "activate\n";
constexpr std::string_view kTokenKey = "activation-token";
constexpr std::string_view kStartupIdKey = "desktop-startup-id";

bool acceptableToken(std::string_view token)
{
    return !token.empty() && token.size() <= kLongestToken && token.find_first_of("\n\r") == std::string_view::npos;
}

void addLine(std::string &text, std::string_view key, const std::string &value)
{
    if (!acceptableToken(value))
        return;
    text += key;
    text += '=';
    text += value;
    text += '\n';
}
} // namespace

std::string Activation::message() const
{
    std::string text(kMessageHead);
    addLine(text, kTokenKey, waylandToken);
    addLine(text, kStartupIdKey, startupId);
    return text + '\n';
}

Activation Activation::fromMessage(std::string_view message)
{
    Activation activation;
    if (!message.starts_with(kMessageHead))
        return activation;
    message.remove_prefix(kMessageHead.size());
    while (!message.empty()) {
        const auto end = message.find('\n');
        if (end == std::string_view::npos)
            break; // cut short: the last line may be cut too
        const std::string_view line = message.substr(0, end);
        message.remove_prefix(end + 1);
        if (line.empty())
            break;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (!acceptableToken(value))
            continue;
        if (key == kTokenKey)
            activation.waylandToken = value;
        else if (key == kStartupIdKey)
            activation.startupId = value;
    }
    return activation;
}

unsigned Activation::startupTime(std::string_view startupId)
{
    const auto mark = startupId.rfind("_TIME");
    if (mark == std::string_view::npos)
        return 0;
    const std::string_view digits = startupId.substr(mark + 5);
    // 64 bits wide everywhere: ten digits overflow a Windows long.
    std::uint64_t time = 0;
    if (digits.empty() || digits.size() > 10)
        return 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        time = time * 10 + static_cast<unsigned>(c - '0');
    }
    return time <= 0xffffffffU ? static_cast<unsigned>(time) : 0;
}
