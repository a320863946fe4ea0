// Step editor script.
