"""What each instruction of the listings does, in a sentence."""
