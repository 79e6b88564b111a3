#include "embed/catalogue.hpp"
