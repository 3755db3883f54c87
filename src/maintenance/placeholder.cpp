// replaced by the image check
