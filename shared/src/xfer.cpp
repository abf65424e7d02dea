#include "orvane/xfer.h"
