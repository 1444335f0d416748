/*
 * Holds each thread's currently lent control, which the display loops poll.
 */
#include "display/poll.hpp"

namespace kavrel {

constinit thread_local ActiveDisplayPoll active_display_poll;

}  // namespace kavrel
