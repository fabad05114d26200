// What qnping's tests expect it to print.
#pragma once

#include <string>

namespace pt {

inline const std::string kNetworkPrompt =
    "Type the ZE-ZUR's IPX Internetwork Address(max 8 chars):";
inline const std::string kNodePrompt = "Type the ZE-ZUR's IPX Node Address(max 14 chars):";
// The prompts and this string carry no line break, so expected output can be joined directly: a
// refused answer just repeats its prompt, and kAbsent and exists() add the break after the search
// text.
inline const std::string kSearching = "Searching for ZE-ZUR...";
inline const std::string kAbsent = kSearching + "\nSuch ZE-ZUR does not exist\n";
inline const std::string kUsage =
    "Usage:qnping [<ZE-ZUR's address>]\n\t\tEx) C>qnping [0a0a0a0a0a0a0a0a0a0a]\n";

inline std::string exists(const std::string& name) {
    return kSearching + "\n" + name + " exists\n";
}

}  // namespace pt
