/*
 * Renders an identity as one label, where the first field present hides the others.
 */
#include "wire/Observation.h"

namespace wire {

std::string Identity::text() const {
    if (camera) {
        return std::to_string(*camera);
    }
    if (source_number) {
        return "source " + std::to_string(*source_number);
    }
    return source_id;
}

}  // namespace wire
