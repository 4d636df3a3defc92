#pragma once
// Item handles and how they appear in messages: a S.T.A.L.K.E.R. 2 handle as "0x" and 8 upper-case
// hexadecimal digits, an X-Ray object id as "0x" and 4.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvelle {

// A save's own item identifier: u32 for S.T.A.L.K.E.R. 2, 1…65534 for the X-Ray family.
using ItemHandle = std::uint32_t;

[[nodiscard]] std::string handle_hex(std::uint32_t handle);
// Each as handle_hex, joined by ", ".
[[nodiscard]] std::string join_handles(const std::vector<std::uint32_t>& handles);
[[nodiscard]] std::string xray_id_hex(std::uint32_t id);

// Ascending, each once.
[[nodiscard]] std::vector<std::uint32_t> distinct_handles(std::span<const std::uint32_t> handles);

}  // namespace tarvelle
