// SoundMap: one entry of the sound manager's registry: the sound (null once unloaded) and the file name it
// was loaded under, the registry key.
#pragma once

#include <memory>
#include <string>

namespace kavro::sfx {

class BufferedSound;

struct SoundMap {
    std::shared_ptr<BufferedSound> sound;
    std::string file;
};

}  // namespace kavro::sfx
