#include "tools/vsthost/HostedPlugin.h"
