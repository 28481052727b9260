// The device's side of the login credential encodings: what the fields of a
// login request must hold for a given account. Independent of the SDK's
// encoder: crypto primitives come from libcrypto, the rest is written here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim::cred {

struct Fields {
    std::array<uint8_t, 32> user{};
    std::array<uint8_t, 16> password{};
};

enum class Form { Scramble, Plain, Block, Hmac };

// Fields a client must send for `user`/`password` in `form` (Hmac keyed
// with `challenge` up to its first zero byte). Nothing when the account
// cannot be expressed in that form (a user name above 16 characters in the
// block form).
std::optional<Fields> Expected(Form form, const std::string& user, const std::string& password,
                               const std::string& challenge);

// Scrambled text of `text` (empty for an empty text).
std::string Scramble(const std::string& text);

// Three-stage DES block cipher over whole 16-byte blocks.
std::vector<uint8_t> BlockEncrypt(const std::vector<uint8_t>& data);

std::string Base64(const std::string& data);

} // namespace devsim::cred
