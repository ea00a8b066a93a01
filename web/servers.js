// The servers tab of the instance dialog: the game's own server list, pinged all at once.
'use strict';
