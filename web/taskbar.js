// The task bar (background work other than a launch) and the launch strip
// that follows a launch on the home page.
import { $ } from './dom.js';
import { setLaunching } from './state.js';
import { drawLaunchStrip, endLaunchStrip } from './views_home.js';

export function showTaskbar(label) {
  $('taskLabel').textContent = label;
  setTaskbar('', 0, '');
  $('taskbar').hidden = false;
}

export function setTaskbar(stage, frac, info) {
  if (stage !== undefined) $('taskStage').textContent = stage;
  if (info !== undefined) $('taskInfo').textContent = info;
  if (frac !== undefined) {
    const pct = Math.round(Math.max(0, Math.min(1, frac)) * 100);
    $('taskFill').style.width = pct + '%';
    $('taskProgress').setAttribute('aria-valuenow', String(pct));
  }
}

export function hideTaskbar() {
  $('taskbar').hidden = true;
}

export function showStrip(stage, frac, info) {
  setLaunching(true);
  drawLaunchStrip(stage, frac, info);
}

export function endLaunch() {
  setLaunching(false);
  endLaunchStrip();
}
