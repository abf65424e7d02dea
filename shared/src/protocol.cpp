#include "orvane/protocol.h"
