var a = [1];
a.length = 4294967295;
a.join("") + a.toString();
