#include "graph/DSGraphProperty.h"
