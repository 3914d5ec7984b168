#pragma once
// The bottom area.
namespace fixture {
struct Clock {};
}
