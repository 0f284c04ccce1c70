#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/CentralConfiguration.h"

// What the configuration editor does to its working copy, apart from the widgets: every change of
// channels, channel groups, users, rights and direct talk. Names are judged by the configuration's
// own limits and its own folding of case and accents, so a name the editor accepts never makes
// the whole configuration fail to validate, and two names the central would take for one are
// refused here already. An operation that refuses returns its one Portuguese sentence and leaves
// the configuration untouched.
namespace veltrano::ConfigurationEdit {

using Refusal = std::optional<std::string_view>;

inline constexpr std::string_view channelRefused = "Use um nome de canal único, de até 128 bytes (máximo 128 canais).";
inline constexpr std::string_view setRefused = "Use um nome de grupo único, de até 64 bytes (máximo 64 grupos).";
inline constexpr std::string_view userRefused = "Use um nome de usuário único, de até 128 bytes.";
inline constexpr std::string_view copyRefused = "Não foi possível duplicar o usuário.";

inline constexpr std::size_t longestShownName = 32;  // characters kept of a typed display name

// Channels. Adding declares every channel the configuration knows, the new one last.
[[nodiscard]] Refusal addGroup(CentralConfiguration& configuration, std::string_view typed);
std::string abbreviation(const CentralConfiguration& configuration, const std::string& channel);
// Trimmed, at most 8 characters; an empty text removes the entry, an empty map goes absent.
void setAbbreviation(CentralConfiguration& configuration, const std::string& channel, std::string_view typed);
// The channel groups with a slot holding `channel`, joined with ", "; "—" for none.
std::string setsUsing(const CentralConfiguration& configuration, const std::string& channel);
// The channel goes from the declared names, every account's rights and the abbreviations; its
// slots in channel groups become empty, so the other channels keep their places.
void removeGroup(CentralConfiguration& configuration, const std::string& channel);

// Channel groups (pages of six slots).
[[nodiscard]] Refusal addSet(CentralConfiguration& configuration, std::string_view typed);
std::string slot(const CentralConfiguration& configuration, std::size_t set, std::size_t slot);
// Pads the group to six slots first; "" empties the slot.
void setSlot(CentralConfiguration& configuration, std::size_t set, std::size_t slot, const std::string& channel);
void moveSet(CentralConfiguration& configuration, std::size_t index, int offset);
void removeSet(CentralConfiguration& configuration, std::size_t index);

// Users.
[[nodiscard]] Refusal addUser(CentralConfiguration& configuration, std::string_view typed);
// The name a copy of `source` takes: its name without a trailing number, then " 2", " 3"... the
// first not taken (folded as ids are).
std::string copyName(const CentralConfiguration& configuration, const std::string& source);
// The copy comes right after its source, switched off, with its rights, flags and direct targets
// and a key of its own.
[[nodiscard]] Refusal copyUser(CentralConfiguration& configuration, const std::string& name);
// Removes the account and every direct target naming it; a selection on it moves to the first
// account left (or none).
void removeUser(CentralConfiguration& configuration, const std::string& name, std::string& selectedUser);

// One account by name: a switched-off account of that name when there is none (a row on its way
// out draws as an account without rights); writing to a missing name does nothing.
Account account(const CentralConfiguration& configuration, const std::string& name);
void setAccount(CentralConfiguration& configuration, const std::string& name, const Account& changed);

// The optional switches (admin, locked channels, locked settings): off is stored as absent.
inline bool flag(const std::optional<bool>& field) { return field.value_or(false); }
inline void setFlag(std::optional<bool>& field, bool on) { field = on ? std::optional<bool>(true) : std::nullopt; }
// The first 32 characters, untrimmed; empty is absent.
void setDisplayName(Account& account, std::string_view typed);
// The talk right shows on for an administrator whatever is stored.
bool permissionOn(const Account& account, const std::string& channel, bool talk);
// Inverts one right; a channel without rights gets a membership with only that one.
void togglePermission(Account& account, const std::string& channel, bool talk);
// On appends the target, off removes every occurrence.
void setDirectTarget(Account& account, const std::string& target, bool on);

}  // namespace veltrano::ConfigurationEdit
