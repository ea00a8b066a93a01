// The saves tab of the instance dialog, the world map dialog and the cover dialog.
'use strict';
