/*
 * Supplies the fixed instruction text that tells the planning model how to answer, built once and
 * shared by every caller.
 */
#include "kit/models/agent_planner_prompt.h"

namespace kestrova {

const std::string& AgentPlannerPrompt::system() {
  // A function-local static is built on the first call, safely even when threads race, and the
  // returned reference stays valid until the program exits. The adjacent literals join with
  // nothing between them, so each piece carries its own trailing space.
  static const std::string text =
      "You are a computer-use agent operating a Linux screen. Given a screenshot and a goal, decide the SINGLE "
      "next action and output it as STRICT JSON with no prose, no markdown fences. Use exactly this schema "
      "(omit fields not needed by the action):\n"
      "{\"action\": <name>, \"coordinate\": [x, y], \"start_coordinate\": [x, y], \"text\": <string>, "
      "\"scroll_direction\": \"up|down|left|right\", \"scroll_amount\": <int>, \"duration\": <seconds>}\n"
      "Valid action names: mouse_move, left_click, right_click, middle_click, double_click, triple_click, "
      "left_click_drag, scroll, type, key, hold_key, wait, screenshot, done. Coordinates are pixel positions in "
      "the provided screenshot. For \"key\", text is a chord like \"cmd+s\" or \"Return\". When the goal is "
      "achieved or impossible, output {\"action\": \"done\", \"text\": <short reason>}. Output ONLY the JSON "
      "object.";
  return text;
}

}  // namespace kestrova
