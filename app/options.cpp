/*
 * Defines both options: filtering starts on, compatibility starts off.
 */
#include "app/options.h"

std::atomic<int> FilterOn{1};
std::atomic<int> CompatOn{0};
