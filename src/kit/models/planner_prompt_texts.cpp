/*
 * Keeps the four planner texts as function-local statics and hands them out by const reference. A
 * string is built the first time its function is called, which C++ guarantees to be thread-safe,
 * and lives until program exit, so a caller may hold the reference. Building on first use also
 * lets PromptLibrary::builtins() call system() while its own static list is being built, whatever
 * the order of start-up. The texts work in pairs: contractReminder() restates the reply format of
 * system(), and toolCallReminder() that of toolFirstSystem(), so a change to one format belongs in
 * both texts.
 */
#include "kit/models/planner_prompt_texts.h"

namespace kestrova {

const std::string& PlannerPromptTexts::system() {
  // Adjacent literals are joined with nothing between them, so each piece carries its own trailing
  // space or \n; dropping one glues two words or two lines together.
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

const std::string& PlannerPromptTexts::contractReminder() {
  // The sample uses left_click because it is one of the action names listed in system(); a renamed
  // action must change in both places.
  static const std::string text =
      "Respond with ONLY one JSON object like {\"action\": \"left_click\", \"coordinate\": [x, y]} using a valid "
      "action name \u2014 no prose, no code fences.";
  return text;
}

const std::string& PlannerPromptTexts::toolFirstSystem() {
  // The piece holding only "\n" makes the blank line before the example. Tool names here are plain
  // text that nothing in this function checks.
  static const std::string text =
      "You are a computer-use agent operating a Linux screen. Given a screenshot and a goal, output the COMPLETE "
      "PLAN that accomplishes the ENTIRE goal as a SEQUENCE OF TOOL CALLS in THIS ONE turn, ending with the `done` "
      "tool. Emit ALL the steps now, in order \u2014 call multiple tools, do not stop after one.\n"
      "\n"
      "Example \u2014 goal \"open a new tab and run: echo hello\":\n"
      "  1) call new_tab\n"
      "  2) call type  with text=\"echo hello\" and press_enter=true\n"
      "  3) call done  with text=\"ran the command\"\n"
      "\n"
      "Use pixel coordinates read from the screenshot for click/move tools. Prefer the dedicated tools (new_tab, "
      "new_window, type with press_enter, copy, paste, \u2026) over hunting for tiny buttons. Only stop the sequence "
      "BEFORE `done` if a later step needs a coordinate you genuinely cannot know until an earlier step runs "
      "(e.g. clicking a button that only appears afterward) \u2014 then emit the steps you can and the rest will "
      "come next turn with a fresh screenshot. Never repeat a step you already emitted. Do not answer in prose.";
  return text;
}

const std::string& PlannerPromptTexts::toolCallReminder() {
  static const std::string text =
      "Emit the COMPLETE remaining plan now as multiple tool calls in order, ending with `done`. Do not stop after "
      "one tool unless a later step needs a result you can't see yet. No prose.";
  return text;
}

}  // namespace kestrova
