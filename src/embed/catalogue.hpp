#pragma once
// The embedded vorn:// catalogue (generated from assets/ at build time).
