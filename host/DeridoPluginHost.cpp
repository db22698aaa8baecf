#include "host/DeridoPluginHost.h"
