// Home page script (macro cards, recording and playback, hotkey pickers).
